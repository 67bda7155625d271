# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The figures doc/device-guide.md gives, for the scripts that measure them to
# compare with what they measured. Run from the checkout's top.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }


# guide_stripped_size CPU: the stripped size the table in "Other CPUs" gives
# for CPU, in bytes without thousands' commas; nothing if it has no row.
guide_stripped_size() {
  sed -n "s/^| $1[ (][^|]*| \([0-9,]*\) bytes.*/\1/p" doc/device-guide.md | tr -d ,
}

# guide_gzip_sizes: mipsel's program through gzip -9, with and without
# RELRO, and the growth the guide rounds it to, as "WITH WITHOUT GROWTH".
guide_gzip_sizes() {
  tr '\n' ' ' <doc/device-guide.md |
    sed -n 's/.*grows by about \([0-9]*\) *bytes (`gzip -9[^`]*`: \([0-9,]*\) bytes against \([0-9,]*\) without RELRO).*/\2 \3 \1/p' |
    tr -d ,
}

# check_guide_figure TOOL WHAT GUIDE MEASURED: fails, saying both, when the
# guide's figure is not the one measured.
check_guide_figure() {
  [ "$3" = "$4" ] && return 0
  echo "$1: doc/device-guide.md gives ${3:-no figure} for $2, measured $4" >&2
  return 1
}
