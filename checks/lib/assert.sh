# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The one way a stage of checks/ fails and sums up. A stage names its
# checks, runs them, and ends with assert_summary, which prints its one
# line, "STAGE: N passed, M failed" (the failures named), and fails when
# any did. Every message goes to standard error as "STAGE: CASE: WHAT:
# expected ..., got ...".
#
# Cases: run_testcases runs every function named testcase_* in name order
# (where order matters, the names say it: testcase_90_...), each in a
# subshell of its own under set -e: a command that fails there fails it,
# saying which, and where. Checks: check NAME COMMAND... runs COMMAND,
# likewise in a subshell; NAME passes when it succeeds. Inside a case,
# either is a case of its own, named "CASE: NAME", and counted apart: the
# failures of the case around it stay that case's.
#
# Sourced, it adds set -E to the stage's set -e: a command that fails in
# the stage's own lines, or in a function they call, stops the stage, and
# the summary names where (file, line, function). A function called as a
# condition (if f, f || ..., ! f) runs without set -e: call it as a
# command, or through check.
#
# assert_* end the case (or, outside one, the stage) at the first
# difference; check_* count it against the case (or the stage) and go on.
#   assert_eq / check_eq WHAT ACTUAL EXPECTED
#   assert_same_file WHAT FILE EXPECTED_FILE: FILE holds EXPECTED_FILE's bytes
#   assert_empty WHAT FILE
#   assert_one_line_of WHAT FILE LINE...: FILE is exactly one of the LINEs
#   assert_one_line_starting WHAT FILE START: one line that starts with
#     START (the rest is another program's words)
#   assert_within WHAT MS FROM TO: MS milliseconds are FROM to TO seconds
#   assert_fail / check_fail MESSAGE...
#   assert_skip REASON: ends the case as skipped
#
# assert_needs NEED...: before any build, ends the stage as skipped (77),
# saying what it needs and why this machine does not give it, unless it
# gives every NEED: root (uid 0); mounts (a mount namespace of its own,
# with a tmpfs mounted in it); overlay (an overlay mounted there);
# pid-namespace; user-binfmt (binfmt_misc mounted in a user namespace of
# its own: Linux 6.7 or later); fifo (the real-time FIFO policy: root or
# CAP_SYS_NICE). They are tried in order, so a stage that needs root names
# it first.
#
# at_exit COMMAND...: runs COMMAND when the stage exits (also on SIGINT,
# SIGTERM and SIGHUP), the last registered first; also from a function
# whose output a command substitution takes. A stage that stops before its
# summary (a build or a root that fails before the cases) still prints
# it, saying where it stopped.
#
# at_case_end COMMAND...: in a case, runs COMMAND when the case ends,
# however it ends (passed, failed, skipped, or the stage cut short), the
# last registered first; registered beside the change it undoes, before
# it. Each runs under set -e; one that fails fails the case.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }


assert_stage=${assert_stage:-checks/${0##*/}}
assert_case=''
# One line a result, "pass|fail|skip NAME", appended by every subshell.
assert_results=$(mktemp)
# A case's failures that go on (check_*), in a file of its nesting depth.
assert_depth=0
assert_case_failures=''
# The commands to run at exit, one a line, in a file, since a command
# substitution's subshell registers them too.
assert_exit_list=$assert_results.exit
# A case's commands to run when it ends, one a line.
assert_case_end_list=$assert_results.case1.end
assert_shell=$BASHPID
assert_stopped_at=''
assert_summed_up=''
: >"$assert_exit_list"

at_exit() {
  local command
  printf -v command '%q ' "$@"
  echo "$command" >>"$assert_exit_list"
}

at_case_end() {
  local command
  [ -n "$assert_case" ] || assert_fail "at_case_end outside a case: $*"
  printf -v command '%q ' "$@"
  echo "$command" >>"$assert_case_end_list"
}

# assert_case_ended: runs what the case registered with at_case_end, each
# in a subshell under set -e, the last registered first, and counts one
# that fails against the case, saying which.
assert_case_ended() {
  local commands command ran errexit=$-
  [ -s "$assert_case_end_list" ] || return 0
  mapfile -t commands < <(tac "$assert_case_end_list")
  rm -f "$assert_case_end_list"
  set +e
  for command in "${commands[@]}"; do
    (
      set -eE
      trap '[ "${BASH_COMMAND#return }" != "$BASH_COMMAND" ] || assert_say "failed: $BASH_COMMAND"' ERR
      eval "$command"
    )
    ran=$?
    [ $ran -eq 0 ] || check_fail "when the case ended, failed: $command"
  done
  [[ $errexit != *e* ]] || set -e
}

assert_on_exit() {
  local status=$? commands command
  [ "$BASHPID" = "$assert_shell" ] || return $status
  if [ -z "$assert_summed_up" ] && [ $status -ne 0 ]; then
    assert_case='' assert_say "stopped${assert_stopped_at:+ when this failed: $assert_stopped_at}"
    assert_summary >&2 || true
  fi
  assert_case_ended || true
  mapfile -t commands < <(tac "$assert_exit_list")
  for command in "${commands[@]}"; do
    eval "$command" || true
  done
  rm -f "$assert_exit_list" "$assert_results" "$assert_results".case*
  return $status
}
# assert_place: in an ERR trap, where the command that failed stands,
# "FILE:LINE" and, in a function, " in FUNCTION"; outside this file (for a
# command given to check, where check was called).
assert_place() {
  local i=1
  while [ $i -lt $((${#BASH_SOURCE[@]} - 1)) ] && [ "${BASH_SOURCE[i]}" = "${BASH_SOURCE[0]}" ]; do
    i=$((i + 1))
  done
  echo "${BASH_SOURCE[i]}:${BASH_LINENO[i - 1]}$([ "${FUNCNAME[i]}" = main ] || echo " in ${FUNCNAME[i]}")"
}
set -E
trap 'exit 130' INT TERM HUP
trap assert_on_exit EXIT
trap 'assert_stopped_at="$(assert_place): $BASH_COMMAND"' ERR

assert_say() {
  echo "$assert_stage: ${assert_case:+$assert_case: }$*" >&2
}

assert_fail() {
  assert_say "$@"
  exit 1
}

check_fail() {
  assert_say "$@"
  if [ -n "$assert_case" ]; then
    echo "$*" >>"$assert_case_failures"
  else
    echo "fail $*" >>"$assert_results"
  fi
}

assert_skip() {
  assert_say "skipped: $*"
  exit 77
}

# assert_differs WHAT ACTUAL EXPECTED: the message for a difference.
assert_differs() {
  printf '%s: expected "%s", got "%s"' "$1" "$3" "$2"
}

assert_eq() {
  [ "$2" = "$3" ] || assert_fail "$(assert_differs "$@")"
}

check_eq() {
  [ "$2" = "$3" ] || check_fail "$(assert_differs "$@")"
}

assert_same_file() {
  cmp -s "$2" "$3" || assert_fail "$1: expected the bytes of $3, got: $(head -c 200 "$2")"
}

assert_empty() {
  [ ! -s "$2" ] || assert_fail "$1: expected nothing, got: $(head -c 200 "$2")"
}

assert_one_line_of() {
  local what=$1 file=$2 line
  shift 2
  for line in "$@"; do
    printf '%s\n' "$line" | cmp -s - "$file" && return 0
  done
  assert_fail "$what: expected one line of: $(printf '"%s" ' "$@")got: $(head -c 400 "$file")"
}

assert_one_line_starting() {
  [ "$(wc -l <"$2")" -eq 1 ] && [ "$(head -c ${#3} "$2")" = "$3" ] ||
    assert_fail "$1: expected one line starting \"$3\", got: $(head -c 400 "$2")"
}

assert_within() {
  [ "$2" -ge $(($3 * 1000)) ] && [ "$2" -le $(($4 * 1000)) ] ||
    assert_fail "$1: expected $3 to $4 s, got $2 ms"
}

assert_needs() {
  local need out dir
  for need in "$@"; do
    dir=$(mktemp -d)
    # shellcheck disable=SC2016 # for the shells in the namespaces
    if ! case $need in
      root) out="this runs as uid $(id -u)"; [ "$(id -u)" -eq 0 ] ;;
      mounts) out=$(unshare --mount sh -c 'mount -t tmpfs tmpfs "$1"' sh "$dir" 2>&1) ;;
      overlay)
        out=$(unshare --mount sh -c 'mount -t tmpfs tmpfs "$1" && cd "$1" && mkdir lower upper work root &&
          mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work root' sh "$dir" 2>&1)
        ;;
      pid-namespace) out=$(unshare --pid --fork true 2>&1) ;;
      user-binfmt)
        out=$(unshare --user --map-root-user --mount \
          mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>&1)
        ;;
      fifo) out=$(chrt --fifo 1 true 2>&1) ;;
      *) rmdir "$dir"; assert_fail "assert_needs: no such need: $need" ;;
    esac; then
      rmdir "$dir"
      echo "skip what it needs" >>"$assert_results"
      assert_say "skipped before any build: needs $(echo "$@" | sed 's/ /, /g'); $need: $(head -n 1 <<<"${out:-failed}")"
      assert_summary
      exit 77
    fi
    rmdir "$dir"
  done
}

# assert_run NAME COMMAND...: runs COMMAND as the case NAME in a subshell
# under set -e (never in a condition, where bash would ignore it) and
# records its result.
assert_run() {
  local name=${assert_case:+$assert_case: }$1 ran=0 result=pass command
  # This depth's file, for the case and for what its parent counts in it.
  local assert_case_failures=$assert_results.case$((assert_depth + 1))
  local assert_case_end_list=$assert_case_failures.end
  shift
  printf -v command '%q ' "$@"
  rm -f "$assert_case_failures"
  set +e
  (
    set -eE
    assert_case=$name
    assert_depth=$((assert_depth + 1))
    case_shell=$BASHPID
    # The command that failed, unless a function said why and returned.
    trap '[ "$BASHPID" != "$case_shell" ] || [ "${BASH_COMMAND#return }" != "$BASH_COMMAND" ] ||
      assert_say "failed at $(assert_place): ${BASH_COMMAND/#\"\$@\"/$command}"' ERR
    "$@"
  )
  ran=$?
  set -e
  assert_case=$name assert_case_ended
  if [ $ran -eq 77 ]; then
    result=skip
  elif [ $ran -ne 0 ] || [ -s "$assert_case_failures" ]; then
    result=fail
  fi
  rm -f "$assert_case_failures"
  echo "$result $name" >>"$assert_results"
  case $result in
    pass) assert_case='' assert_say "$name: passed" ;;
    fail) assert_case='' assert_say "$name: FAILED" ;;
    skip) assert_case='' assert_say "$name: skipped" ;;
  esac
}

check() {
  assert_run "$@"
}

# run_testcases [LABEL]: every testcase_* function as a case, named after
# the function (less its prefix and order number), after LABEL if given.
run_testcases() {
  local label=${1:+$1: } function name
  for function in $(declare -F | awk '$3 ~ /^testcase_/ { print $3 }' | LC_ALL=C sort); do
    name=${function#testcase_}
    name=${name#[0-9][0-9]_}
    assert_run "$label${name//_/ }" "$function"
  done
}

assert_summary() {
  local passed failed skipped names
  passed=$(grep -c '^pass ' "$assert_results" || true)
  failed=$(grep -c '^fail ' "$assert_results" || true)
  skipped=$(grep -c '^skip ' "$assert_results" || true)
  names=$(sed -n 's/^fail //p' "$assert_results" | paste -sd ';' | sed 's/;/; /g')
  assert_summed_up=1
  echo "$assert_stage: $passed passed, $failed failed$([ "$skipped" -eq 0 ] || echo ", $skipped skipped")${names:+: $names}"
  [ "$failed" -eq 0 ] && [ $((passed + skipped)) -gt 0 ]
}
