# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the stages, after assert.sh: what a plain install (no
# component) must put into its staging directory, and nothing else.
#
# plain_install_verify STAGE: succeeds when STAGE holds exactly the program
#   and its man page, the program executable; otherwise says on standard
#   error what STAGE holds instead, and fails.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

plain_install_verify() {
  local stage=$1 expected installed
  expected=$'usr/bin/view-area-report\nusr/share/man/man1/view-area-report.1'
  installed=$(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
  if [ "$installed" != "$expected" ]; then
    assert_say "$(printf 'a plain install: expected\n%s\ngot:\n%s' "$expected" "$installed")"
    return 1
  fi
  if [ ! -x "$stage/usr/bin/view-area-report" ]; then
    assert_say "a plain install: the program is not executable"
    return 1
  fi
}
