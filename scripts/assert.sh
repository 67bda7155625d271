# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the checks whose cases are shell functions, each run in a
# subshell of its own (scripts/check-system): assertions that say on
# standard error what differs, as "PREFIX: CASE: WHAT: ...", and end the
# case (its subshell) with status 1. assert_case names the case,
# assert_prefix what runs it (the script's name by default).

assert_fail() {
  echo "${assert_prefix:-${0##*/}}: ${assert_case:-}: $*" >&2
  exit 1
}

# assert_eq WHAT ACTUAL EXPECTED
assert_eq() {
  [ "$2" = "$3" ] || assert_fail "$1: \"$2\", not \"$3\""
}

# assert_same_file WHAT FILE EXPECTED_FILE: FILE holds exactly EXPECTED_FILE's bytes.
assert_same_file() {
  cmp -s "$2" "$3" || assert_fail "$1 differs from $3: $(head -c 200 "$2")"
}

# assert_empty WHAT FILE
assert_empty() {
  [ ! -s "$2" ] || assert_fail "$1 is not empty: $(head -c 200 "$2")"
}

# assert_one_line_of WHAT FILE LINE...: FILE is exactly one of the LINEs.
assert_one_line_of() {
  local what=$1 file=$2 line
  shift 2
  for line in "$@"; do
    printf '%s\n' "$line" | cmp -s - "$file" && return 0
  done
  assert_fail "$what: $(cat "$file")"
}

# assert_one_line_starting WHAT FILE START: FILE is one line that starts
# with START (the rest is another program's words).
assert_one_line_starting() {
  [ "$(wc -l <"$2")" -eq 1 ] && [ "$(head -c ${#3} "$2")" = "$3" ] ||
    assert_fail "$1: $(cat "$2")"
}

# assert_within WHAT MS FROM TO: MS milliseconds are FROM to TO seconds.
assert_within() {
  [ "$2" -ge $(($3 * 1000)) ] && [ "$2" -le $(($4 * 1000)) ] ||
    assert_fail "$1: $2 ms, not $3 to $4 s"
}
