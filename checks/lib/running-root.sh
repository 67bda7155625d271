# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced after debian-root.sh and assert.sh by the stages that run a copy
# of a clean Debian root as a system and test in it: booted with
# systemd-nspawn, systemd as its PID 1, or started as a device without
# systemd starts. One system runs at a time; it is killed at exit.
#
# root_boot COPY BUS: boots COPY with BUS (dbus-daemon or dbus-broker) as
#   the system bus and waits until systemd says the system is running.
# root_start_without_systemd COPY: runs COPY as a device without systemd
#   does, in a PID namespace of its own, whose PID 1 is a shell, with /proc
#   and an empty /run of its own, and the system bus started by its init
#   script (/etc/init.d/dbus: dbus-daemon --system, which starts a service
#   itself, through its launch helper).
#   Both fail, saying why, when the system does not come up; both set
#   root_system (its name: "systemd with dbus-daemon", ...), root_init
#   (systemd or none) and root_bus (dbus-daemon or dbus-broker).
# root_stop [kill]: halts the system (kills it without systemd), or kills it
#   at once (as when a run is cut short), and waits for it.
# in_container COMMAND...: runs COMMAND as root in the running system, in
#   its namespaces and its root, with nothing of this machine's environment
#   (but G_DEBUG=fatal-criticals).
# as WHO COMMAND...: runs COMMAND in the system as WHO (root or a user of
#   the root), stopped after 60 s; as_user: as root_user (the stage's
#   ordinary user, made in the copy with useradd).
# run_as WHO COMMAND... / run_as_user COMMAND...: the same, its standard
#   output in $run_stdout and its standard error in $run_stderr; sets
#   run_status and run_ms (its time in milliseconds), and prints its line
#   of the stage's table (case, status, time, first line of standard error).
# bus_call METHOD ARG...: a method of the bus itself, called by root.
# bus_runs / bus_runs_not: whether the system bus answers on its socket.
# bus_start: starts the system bus (with systemd, its socket and service;
#   without, by its init script, after what a killed bus left).
# name_pid NAME: the process that owns the bus name NAME, nothing when none.
# name_owner NAME: its program and user ("PROGRAM, run by USER"), or none.
# name_is_free NAME: nothing owns NAME.
# unit_state UNIT: what systemctl is-active says of UNIT.
# wait_until SECONDS COMMAND...: runs COMMAND until it succeeds; fails when
#   it has not after SECONDS. The stages' limits are far above the time
#   anything takes, also on busy cores: reaching one is a failure.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }


root_system='' root_init='' root_bus='' root_user=''
run_status='' run_ms=''
# The process that runs the system (systemd-nspawn, or unshare without
# systemd) and the system's PID 1.
root_container='' root_leader=''
root_dir=$(mktemp -d)
at_exit rm -rf "$root_dir"
run_stdout=$root_dir/stdout
run_stderr=$root_dir/stderr
# Registered once a system runs, so that it stops before its copy goes.
root_stop_registered=''

wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# root_alive PID: PID runs (a child that has ended but is not yet reaped
# does not).
root_alive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) && [ "$state" != Z ]
}
root_ended() { ! root_alive "$1"; }

# root_leader_is NAME [ROOT]: the system's PID 1 runs: the child NAME of
# systemd-nspawn or unshare, once it runs with ROOT as its root directory,
# if given; sets root_leader.
root_leader_is() {
  local pid
  root_alive "$root_container" && pid=$(pgrep -P "$root_container" -x "$1") &&
    { [ $# -lt 2 ] || [ "$(readlink "/proc/$pid/root")" = "$2" ]; } && root_leader=$pid
}

# root_running INIT BUS NAME COMMAND...: COMMAND, in the background, runs
# the system; its output in the system's console file.
root_running() {
  # shellcheck disable=SC2034 # for the stage
  root_init=$1 root_bus=$2 root_system=$3
  shift 3
  if [ -z "$root_stop_registered" ]; then
    at_exit root_stop kill
    root_stop_registered=1
  fi
  setsid "$@" >"$root_dir/console" 2>&1 </dev/null &
  root_container=$!
}

root_boot() {
  local copy=$1 bus=$2 state='' runs
  if [ "$bus" = dbus-broker ]; then
    chroot "$copy" systemctl --quiet enable dbus-broker.service || return 1
  else
    chroot "$copy" systemctl --quiet disable dbus-broker.service || return 1
  fi
  assert_say "booting the root with $bus as the system bus"
  root_running systemd "$bus" "systemd with $bus" \
    systemd-nspawn -D "$copy" -b --register=no --keep-unit --console=passive
  # The container's PID 1 is systemd-nspawn's child, once it runs systemd;
  # systemctl answers once systemd listens on its own socket.
  if wait_until 60 root_leader_is systemd &&
    wait_until 60 in_container test -S /run/systemd/private; then
    state=$(in_container timeout 120 systemctl is-system-running --wait || true)
  fi
  if [ "$state" != running ]; then
    tail -n 30 "$root_dir/console" >&2
    [ -z "$root_leader" ] || in_container systemctl --failed --no-pager >&2 || true
    assert_say "the root did not boot with $bus (${state:-no systemd})"
    return 1
  fi
  # dbus.service is the system bus, whichever runs it.
  runs=$(in_container systemctl show --property=Id --value dbus.service)
  case $bus:$runs in
    dbus-daemon:dbus.service | dbus-broker:dbus-broker.service) ;;
    *) assert_say "the system bus is $runs, not $bus"; return 1 ;;
  esac
}

root_start_without_systemd() {
  local copy=$1
  assert_say "the root without systemd, the system bus started by its init script"
  # shellcheck disable=SC2016 # for the shells that unshare runs
  root_running none dbus-daemon 'dbus-daemon without systemd' \
    unshare --pid --fork --kill-child --mount-proc="$copy/proc" sh -c \
    'mount -t tmpfs -o mode=755 run "$0/run" && exec chroot "$0" sh -c "sleep infinity & wait"' "$copy"
  if ! wait_until 60 root_leader_is sh "$copy" ||
    ! in_container /etc/init.d/dbus start >>"$root_dir/console" 2>&1 ||
    ! wait_until 60 in_container test -S /run/dbus/system_bus_socket; then
    cat "$root_dir/console" >&2
    assert_say "the system bus did not start without systemd"
    return 1
  fi
}

# systemd-nspawn halts the system on SIGTERM; SIGKILL to its PID 1 ends
# every process in it, and systemd-nspawn or unshare exits. Killed too when
# still there after 30 s.
root_stop() {
  [ -n "$root_container" ] || return 0
  if { [ "${1:-}" = kill ] || [ "$root_init" = none ]; } && [ -n "$root_leader" ]; then
    kill -KILL "$root_leader" 2>/dev/null || true
  else kill -TERM "$root_container" 2>/dev/null || true; fi
  if ! wait_until 30 root_ended "$root_container"; then
    assert_say "the system did not stop in 30 s; killing it"
    [ -z "$root_leader" ] || kill -KILL "$root_leader" 2>/dev/null || true
    kill -KILL "$root_container" 2>/dev/null || true
  fi
  wait "$root_container" 2>/dev/null || true
  root_container='' root_leader=''
}

in_container() {
  # shellcheck disable=SC2154 # debian-root.sh's
  nsenter -t "$root_leader" -a -r -w "${debian_root_clean_env[@]}" G_DEBUG=fatal-criticals "$@"
}

# In the background, so that a signal to the stage is handled at once.
as() {
  local who=$1 home=/home/$1
  shift
  [ "$who" != root ] || home=/root
  in_container timeout 60 setpriv --reuid="$who" --regid="$who" --init-groups \
    env HOME="$home" USER="$who" LOGNAME="$who" "$@" &
  wait $!
}
as_user() { as "$root_user" "$@"; }

run_as() {
  local started ended
  run_status=0
  started=$(date +%s%N)
  as "$@" >"$run_stdout" 2>"$run_stderr" || run_status=$?
  ended=$(date +%s%N)
  run_ms=$(((ended - started) / 1000000))
  # shellcheck disable=SC2154 # assert.sh's
  printf '%-55s | %d | %2d.%02d s | %s\n' "$assert_case" "$run_status" \
    $((run_ms / 1000)) $((run_ms % 1000 / 10)) "$(head -n 1 "$run_stderr")"
}
run_as_user() { run_as "$root_user" "$@"; }

bus_call() {
  in_container gdbus call --system --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method "org.freedesktop.DBus.$1" "${@:2}"
}
bus_runs() { in_container test -S /run/dbus/system_bus_socket && bus_call GetId >/dev/null 2>&1; }
bus_runs_not() { ! bus_runs; }

bus_start() {
  if [ "$root_init" = systemd ]; then
    in_container systemctl start dbus.socket dbus.service || return 1
  else
    # What a killed bus left would stop it from starting.
    in_container rm -f /run/dbus/pid /run/dbus/system_bus_socket &&
      in_container /etc/init.d/dbus start >/dev/null || return 1
  fi
  wait_until 30 bus_runs
}

name_pid() {
  { bus_call GetConnectionUnixProcessID "$1" 2>/dev/null || true; } |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
name_owner() {
  local pid
  pid=$(name_pid "$1")
  if [ -z "$pid" ]; then echo none; return; fi
  echo "$(in_container readlink "/proc/$pid/exe"), run by $(in_container stat -c %U "/proc/$pid")"
}
name_is_free() { [ -z "$(name_pid "$1")" ]; }

unit_state() { in_container systemctl is-active "$1" || true; }
