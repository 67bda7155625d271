# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by scripts/demo and scripts/test, the README's commands: the
# CMake they build with knows the presets' version.
#
# cmake_presets_verify SCRIPT: succeeds when cmake is at least the
#   version that CMakePresets.json asks for (cmakeMinimumRequired);
#   otherwise says so in one line, "SCRIPT: needs CMake X or later for its
#   presets; this is CMake Y", and fails. An older CMake does not know the
#   presets' version, or --preset at all, and would fail saying neither.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

cmake_presets_verify() {
  local script=$1 needed have
  needed=$(sed -n '/"cmakeMinimumRequired"/,/}/s/.*"\(major\|minor\|patch\)": *\([0-9]*\).*/\2/p' \
    CMakePresets.json | paste -sd .)
  have=$(cmake --version | sed -n '1s/^cmake version \([0-9][0-9.]*\).*/\1/p')
  if [ -z "$have" ] || [ "$(printf '%s\n' "$needed" "$have" | sort -V | head -n 1)" != "$needed" ]; then
    echo "$script: needs CMake $needed or later for its presets; this is CMake ${have:-of no known version}" >&2
    return 1
  fi
}
