# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The sysroot a CPU's presets build against: where it is, as the CPU's
# preset in CMakePresets.json gives it (VIEW_AREA_SYSROOT), and what it
# holds (checks/fixtures/cross.py's SYSROOT_PACKAGES), for the tests and
# the firmware build alike. Run from the checkout's top.
#
# sysroot_make CPU: makes CPU's sysroot with scripts/make-sysroot (kept when
#   up to date), its messages on standard error; prints its path.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

sysroot_make() {
  local cpu=$1 dir packages
  # What it holds is said once, in the checks' Python.
  packages=$(sed -n 's/^SYSROOT_PACKAGES = (\(.*\))$/\1/p' checks/fixtures/cross.py | tr -d '",')
  [ -n "$packages" ] || { echo "checks/fixtures/cross.py gives no SYSROOT_PACKAGES" >&2; return 1; }
  dir=$(sed -n "/^ *\"name\": \"$cpu\",/,/}/s|^ *\"VIEW_AREA_SYSROOT\": \"\${sourceDir}/\(.*\)\".*|\1|p" CMakePresets.json)
  [ -n "$dir" ] || { echo "CMakePresets.json's preset $cpu gives no VIEW_AREA_SYSROOT" >&2; return 1; }
  # shellcheck disable=SC2086 # one package a word
  scripts/make-sysroot "$cpu" "$dir" $packages >&2
  echo "$dir"
}
