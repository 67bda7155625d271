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
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

project_version() {
  local version
  version=$(sed -n 's/^project([^)]*VERSION[[:space:]]\{1,\}\([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
  [ -n "$version" ] || { echo "no VERSION in CMakeLists.txt's project()" >&2; return 1; }
  echo "$version"
}

project_licence() {
  local licence
  licence=$(git grep -h -o -E 'SPDX-License-Identifier[:] [A-Za-z0-9.+-]+' -- . | sed 's/.*: //' | sort -u)
  [ "$(echo "$licence" | wc -l)" -eq 1 ] ||
    { echo "the sources carry more than one licence: $licence" >&2; return 1; }
  echo "$licence"
}

project_copyright() {
  local notice
  notice=$(git grep -h -o -E 'SPDX-FileCopyrightText[:] [^>]*[a-z]' -- . | sed 's/^[^:]*: //' | sort -u)
  [ "$(echo "$notice" | wc -l)" -eq 1 ] ||
    { echo "the sources carry more than one copyright notice: $notice" >&2; return 1; }
  echo "$notice"
}

project_needed_allowed() {
  echo '^((libgio-2\.0|libgobject-2\.0|libglib-2\.0)\.so\.0|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libm\.so\.6|libc\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$'
}
