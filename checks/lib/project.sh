# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Facts of the project that the checks compare with, read from the checkout
# itself, each in one place. Run from the checkout's top.
#
# project_version: the version that CMakeLists.txt's project() gives.
# project_licence: the one SPDX licence identifier that every tracked file
#   carrying one carries; fails, saying so, when there are several.
# project_copyright: the one copyright notice (SPDX-FileCopyrightText) of
#   every tracked file that carries one; fails, saying so, when there are
#   several.
# project_needed_allowed program|tests: an extended regular expression of
#   the shared libraries that the program, or its installed tests and the
#   stand-in, may need at run time (NEEDED). The program: GLib's and the C
#   library, and the loader, which some toolchains name too (arm64's); no
#   C++ runtime, not even on a toolchain that adds no --as-needed itself.
#   The tests: the C++ runtime too, with its unwinder libgcc_s and libm
#   (GoogleTest is linked in).
# project_needed PROGRAM: the shared libraries that PROGRAM, an ELF file of
#   any CPU, needs (NEEDED), one a line, in its order.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

project_version() {
  local version
  version=$(sed -n 's/^project([^)]*VERSION[[:space:]]\{1,\}\([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
  [ -n "$version" ] || { echo "no VERSION in CMakeLists.txt's project()" >&2; return 1; }
  echo "$version"
}

# project_spdx TAG VALUE: the one value (an extended regular expression)
# of the SPDX tag TAG in every tracked file that carries it. The colon in
# brackets keeps this line from being a tag of its own.
project_spdx() {
  local values
  values=$(git grep -h -o -E "SPDX-$1[:] $2" -- . | sed 's/^[^:]*: //' | sort -u)
  [ "$(echo "$values" | wc -l)" -eq 1 ] ||
    { echo "the sources carry more than one SPDX-$1: $values" >&2; return 1; }
  echo "$values"
}

project_licence() {
  project_spdx License-Identifier '[A-Za-z0-9.+-]+'
}

# Markdown's ends with its comment's " -->".
project_copyright() {
  project_spdx FileCopyrightText '[^>]*[a-z]'
}

project_needed_allowed() {
  local program='(libgio-2\.0|libgobject-2\.0|libglib-2\.0)\.so\.0|libc\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+'
  case ${1-} in
    program) echo "^($program)\$" ;;
    tests) echo "^($program|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libm\.so\.6)\$" ;;
    *) echo "project_needed_allowed: program or tests, not \"${1-}\"" >&2; return 2 ;;
  esac
}

project_needed() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}
