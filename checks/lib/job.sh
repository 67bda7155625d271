# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced, after checks/lib/assert.sh, by the stages that run work in the
# background while they go on: each job in a process group of its own,
# which ends with the stage however the stage ends (a failed build before
# the job is waited for included), so that nothing it started (a root
# being made, holding the root's lock) outlives the stage.
#
# job_start COMMAND...: runs COMMAND in the background, its standard input
#   /dev/null, in a new process group (everything it starts stays in it);
#   sets job_pid. At exit, job_stop of it. A command that fails in the job
#   says so, with its line, on the job's standard error.
# job_stopped_first: in a job, at exit the job is stopped before what it
#   has registered with at_exit so far is undone (a copy of a root that it
#   works in), which at_exit, the last registered first, would undo first.
# job_wait PID: waits for the job PID; returns its status.
# job_stop PID: ends the job PID and everything in its group (SIGTERM, then
#   SIGKILL after 10 s), and waits until nothing of it runs.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

job_pid=''
job_self=''

job_start() {
  # With job control on, bash gives the job a process group of its own;
  # off again inside, so that what the job puts in the background stays
  # in that group.
  set -m
  (
    set +m -E
    job_self=$BASHPID
    # shellcheck disable=SC2154 # checks/lib/assert.sh's
    trap 'echo "$assert_stage: a job stopped when this failed: line $LINENO: $BASH_COMMAND" >&2; trap - ERR' ERR
    "$@"
  ) </dev/null &
  job_pid=$!
  set +m
  at_exit job_stop "$job_pid"
}

job_stopped_first() {
  at_exit job_stop "$job_self"
}

job_wait() {
  wait "$1"
}

# job_running PGID: a process of the group PGID runs (a zombie does not).
job_running() {
  local pid state
  for pid in $(pgrep -g "$1"); do
    state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) || continue
    [ "$state" = Z ] || return 0
  done
  return 1
}

job_stop() {
  local pid=$1 tries=0
  if job_running "$pid"; then
    kill -TERM -- "-$pid" 2>/dev/null || true
    while job_running "$pid"; do
      tries=$((tries + 1))
      [ $tries -ne 100 ] || kill -KILL -- "-$pid" 2>/dev/null || true
      sleep 0.1
    done
  fi
  wait "$pid" 2>/dev/null || true
}
