# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the stages that run something as a device with little memory
# would: under a memory limit of a cgroup of its own, on the hierarchy that
# this machine has (cgroup v1's memory controller, or the unified v2 one).
#
# memory_limit_run MIB COMMAND...: runs COMMAND (a program or a function)
# in a new cgroup limited to MIB MiB, swap included where the kernel counts
# it: a child of this shell's memory cgroup (on v2, of its parent when this
# one holds processes and gives its children no memory controller). Then
# ends what COMMAND left running in it and removes it; returns COMMAND's
# status, or says on standard error why it made no such cgroup and returns
# 1. Needs root.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

# memory_limit_cgroup: prints the version (1 or 2) of the hierarchy that has
# the memory controller here and this shell's cgroup's directory in it.
memory_limit_cgroup() {
  local version=1 type=cgroup group
  group=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3; exit }' /proc/self/cgroup)
  if [ -z "$group" ]; then
    version=2 type=cgroup2
    group=$(awk -F: '$1 == "0" && $2 == "" { print $3; exit }' /proc/self/cgroup)
  fi
  [ -n "$group" ] || return 1
  # "ID PARENT DEVICE ROOT MOUNT-POINT OPTIONS... - TYPE SOURCE SUPER-OPTIONS",
  # where ROOT, the cgroup mounted there, holds this shell's.
  awk -v type="$type" -v version="$version" -v group="$group" '{
    for (i = 7; $i != "-"; i++) ;
    if ($(i + 1) != type || (type == "cgroup" && $(i + 3) !~ /(^|,)memory(,|$)/)) next
    if ($4 == "/") { print version, $5 (group == "/" ? "" : group); exit }
    if (index(group "/", $4 "/") == 1) { print version, $5 substr(group, length($4) + 1); exit }
  }' /proc/self/mountinfo | grep .
}

memory_limit_run() {
  [ $# -ge 2 ] || { echo "usage: memory_limit_run MIB COMMAND..." >&2; return 2; }
  local bytes=$(($1 * 1024 * 1024)) version dir child status=0 pid
  shift
  read -r version dir < <(memory_limit_cgroup) ||
    { echo "memory-limit: no memory cgroup here (/proc/self/cgroup, /proc/self/mountinfo)" >&2; return 1; }
  if [ "$version" = 2 ] && ! grep -qw memory "$dir/cgroup.subtree_control" &&
    ! echo +memory >"$dir/cgroup.subtree_control" 2>/dev/null; then
    dir=${dir%/*}
    grep -qw memory "$dir/cgroup.subtree_control" ||
      { echo "memory-limit: neither $dir nor its child gives its children the memory controller" >&2; return 1; }
  fi
  # Readable by all, as cgroups are made: COMMAND may run as another user
  # and read its limit there.
  child=$(mktemp -d "$dir/view-area-limit-XXXXXX") && chmod 755 "$child" || return 1
  if [ "$version" = 1 ]; then
    echo "$bytes" >"$child/memory.limit_in_bytes" &&
      { [ ! -e "$child/memory.memsw.limit_in_bytes" ] || echo "$bytes" >"$child/memory.memsw.limit_in_bytes"; }
  else
    echo "$bytes" >"$child/memory.max" &&
      { [ ! -e "$child/memory.swap.max" ] || echo 0 >"$child/memory.swap.max"; }
  fi || { rmdir "$child"; echo "memory-limit: could not limit $child to $bytes bytes" >&2; return 1; }
  (echo "$BASHPID" >"$child/cgroup.procs" && "$@") || status=$?
  # What COMMAND left running goes with the cgroup.
  for _ in $(seq 50); do
    rmdir "$child" 2>/dev/null && return $status
    while read -r pid; do kill -KILL "$pid" 2>/dev/null || true; done <"$child/cgroup.procs"
    sleep 0.1
  done
  echo "memory-limit: could not remove $child" >&2
  return 1
}
