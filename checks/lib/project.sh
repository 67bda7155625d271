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
# project_needed_allowed: an extended regular expression of the shared
#   libraries that the program and its installed tests may need at run time
#   (NEEDED): GLib's, the C++ runtime and the C library, with any loader's
#   name; GoogleTest is linked in.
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
  echo '^((libgio-2\.0|libgobject-2\.0|libglib-2\.0)\.so\.0|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libm\.so\.6|libc\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$'
}

project_needed() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}
