# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the stages, after assert.sh: the protections that the firmware
# presets' flags give a program, checked in the program itself.
#
# hardening_verify PROGRAM: prints the table of Debian's hardening-check
#   (package devscripts; it reads PROGRAM with readelf, so a program of any
#   CPU will do) and fails unless PROGRAM is a position-independent
#   executable, calls the stack protector, calls only the fortified forms
#   of the C library's functions that have them, and has its relocations
#   read-only after an immediate binding (full RELRO). Control-flow
#   protection (x86 only) and stack clash protection are not among the
#   firmware presets' flags, nor among Debian 12's: the first is left out
#   of the check, the second the table reports as unknown.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

hardening_verify() {
  local program=$1 table status=0 line errors
  errors=$(mktemp)
  table=$(hardening-check --nocfprotection "$program" 2>"$errors") || status=1
  # The host's objdump reads no other CPU's code; only the stack clash row
  # needs it, and says unknown.
  grep -vxF "objdump: can't disassemble for architecture UNKNOWN!" "$errors" >&2 || true
  rm -f "$errors"
  printf '%s\n' "$table"
  for line in 'Position Independent Executable: yes' 'Stack protected: yes' \
    'Read-only relocations: yes' 'Immediate binding: yes'; do
    grep -qxF " $line" <<<"$table" || status=1
  done
  # "some protected functions found": the compiler proved some calls safe
  # and left them plain. "unknown": the program calls none of the functions
  # that have a fortified form, so there is nothing to fortify.
  grep -qE '^ Fortify Source functions: (yes( \(some protected functions found\))?|unknown, no protectable libc functions used)$' <<<"$table" ||
    status=1
  [ $status -eq 0 ] || assert_say "$program lacks a protection (hardening-check above)"
  return $status
}
