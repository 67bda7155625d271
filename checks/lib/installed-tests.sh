# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced after debian-root.sh by the scripts that run the installed tests
# (the ptest component and its run-ptest) in a copy of a clean Debian root.
# Each function prints its result on standard output, says what went wrong
# on standard error and returns a status, as debian-root.sh's do.
#
# installed_tests_install BUILD COPY: installs into COPY what the build
#   BUILD installs, the program and the ptest component, as a firmware
#   build does; prints the installed tests' directory (a path inside the
#   root).
# installed_tests_prepare [DEPS-OPTION...]: what a stage that runs them on
#   this machine's architecture starts from: scripts/deps --build with the
#   options, the "ptest" preset built in build-ptest, the clean runtime root
#   (debian_root_make_runtime), and a copy of it with build-ptest installed.
#   Sets installed_tests_root (the copy) and installed_tests_dir (the tests'
#   directory in it). Run as a command (set -e holds in it), not in a
#   command substitution.
# installed_tests_run COPY PTESTDIR LOG [SHELL...]: runs PTESTDIR's
#   run-ptest in COPY (with SHELL, if given) with a clean environment, its
#   standard output to LOG, its standard error to LOG.err; returns its
#   status.
# installed_tests_result LOG STATUS: the result of a run of run-ptest:
#   STATUS 0, LOG not empty, and every line of LOG "PASS: case" or
#   "SKIP: case"; prints how many passed and skipped, or says on standard
#   error what is wrong (and the run's standard error) and fails.
# installed_tests_skipped LOG: the cases that LOG's SKIP lines name.
# installed_tests_machine_skips ERR [WHAT]: the cases that ERR (run-ptest's
#   standard error) says skipped for this machine (its speed, its memory,
#   its tasks): their reasons begin "for this machine: ", as the tests'
#   SKIP_FOR_THIS_MACHINE (tests/machine_room.h) words them; only those
#   whose reason then begins with WHAT (a basic regular expression), if
#   given: installed_tests_for_memory for want of memory. A stage that
#   demands the skips of a missing tool or fixture accepts these beside
#   them, and no other skip, and says which it accepted
#   (installed_tests_say_accepted).
# installed_tests_cases CASE...: the cases given, each once.
# installed_tests_cases_except CASES EXCEPT: the cases of CASES (words) not
#   in EXCEPT (words).
# installed_tests_say_accepted CASES: says (assert_say, as a case's line)
#   which cases the stage accepted as skipped for this machine; nothing
#   when none.
# Cases print sorted, on one line, with a space between them.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }


installed_tests_root='' installed_tests_dir=''
# shellcheck disable=SC2034 # for the stages
installed_tests_for_memory='needs [0-9]* MiB of memory'

installed_tests_install() {
  local build=$1 root=$2 dir
  DESTDIR=$root cmake --install "$build" --strip >/dev/null &&
    DESTDIR=$root cmake --install "$build" --component ptest --strip >/dev/null || return 1
  dir=$(sed -n 's/^VIEW_AREA_PTEST_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
  case $dir in
    /*) ;;
    *) dir=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")/$dir ;;
  esac
  [ -x "$root$dir/run-ptest" ] || { echo "installed-tests: no run-ptest in $dir" >&2; return 1; }
  echo "$dir"
}

# shellcheck disable=SC2034 # for the stage
installed_tests_prepare() {
  local clean
  scripts/deps --build "$@"
  cmake --preset ptest
  cmake --build build-ptest -j"$(nproc)"
  clean=$(debian_root_make_runtime "$(dpkg --print-architecture)")
  installed_tests_root=$(debian_root_copy "$clean")
  installed_tests_dir=$(installed_tests_install build-ptest "$installed_tests_root")
}

installed_tests_run() {
  local root=$1 ptest=$2 log=$3
  shift 3
  debian_root_chroot "$root" "$@" "$ptest/run-ptest" >"$log" 2>"$log.err"
}

installed_tests_result() {
  local log=$1 status=$2 others
  others=$(grep -Ev '^(PASS|SKIP): ' "$log" | head -n 20 || true)
  if [ "$status" -ne 0 ] || [ ! -s "$log" ] || [ -n "$others" ]; then
    cat "$log.err" >&2 2>/dev/null || true
    echo "run-ptest: status $status, $(grep -c . "$log" || true) lines, not every one PASS or SKIP${others:+:}" >&2
    [ -z "$others" ] || printf '  %s\n' "$others" >&2
    return 1
  fi
  echo "$(grep -c '^PASS: ' "$log" || true) passed, $(grep -c '^SKIP: ' "$log" || true) skipped"
}

installed_tests_skipped() {
  sed -n 's/^SKIP: //p' "$1" | LC_ALL=C sort | paste -sd ' '
}

installed_tests_machine_skips() {
  sed -n "s/^\([^ ]*\): skipped: for this machine: ${2:-}.*/\1/p" "$1" | LC_ALL=C sort | paste -sd ' '
}

installed_tests_cases() {
  [ $# -eq 0 ] || printf '%s\n' "$@" | LC_ALL=C sort -u | paste -sd ' '
}

installed_tests_cases_except() {
  # shellcheck disable=SC2086 # one case a word
  comm -23 <(installed_tests_cases $1 | tr ' ' '\n') <(installed_tests_cases $2 | tr ' ' '\n') | paste -sd ' '
}

installed_tests_say_accepted() {
  [ -z "$1" ] || assert_say "accepted, skipped for this machine: $1"
}
