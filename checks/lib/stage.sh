# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced, after checks/lib/assert.sh, by the stages that keep logs: where
# a stage's logs go, build-logs/STAGE/ under the checkout (STAGE the
# stage's name), and the stage's steps as they begin. The logs of a run
# stay there until the next run of the stage; a run that fails names the
# directory in its last line.
#
# stage_logs: that directory's path.
# stage_logs_begin: empties it (made when missing) for this run; at exit,
#   a stage that stopped before its summary names it.
# stage_summary: assert_summary, then, when the stage failed, a line that
#   names the logs' directory; returns the summary's status.
# stage_say MESSAGE: MESSAGE as assert_say says it, after the seconds since
#   the stage began: a step begins.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

# shellcheck disable=SC2154 # checks/lib/assert.sh's
stage_logs=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build-logs/${assert_stage#checks/}
stage_began=$EPOCHSECONDS
stage_summed_up=''

stage_logs_begin() {
  rm -rf --one-file-system "$stage_logs"
  mkdir -p "$stage_logs"
  at_exit stage_logs_end
}

# stage_logs_end: at exit, after a stop before the summary (whose lines
# went to standard error).
stage_logs_end() {
  [ -n "$stage_summed_up" ] || echo "$assert_stage: the logs of this run are in ${stage_logs#"$PWD/"}/" >&2
}

stage_summary() {
  stage_summed_up=1
  assert_summary && return 0
  echo "$assert_stage: the logs of this run are in ${stage_logs#"$PWD/"}/"
  return 1
}

stage_say() {
  assert_say "[$((EPOCHSECONDS - stage_began)) s] $*"
}
