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

# guide_yocto_bbappend: the .bbappend for a fixed revision that the
# section Yocto shows, its first line the file's name.
guide_yocto_bbappend() {
  sed -n '/^# view-area-report.bbappend$/,/^```$/p' doc/device-guide.md | sed '$d'
}

# guide_yocto_sdk_script: the environment script that the Yocto SDK's
# commands source.
guide_yocto_sdk_script() {
  sed -n '/^With a Yocto SDK/,/^```$/s/^\. \(\/[^ ]*\)$/\1/p' doc/device-guide.md
}

# guide_buildroot_lines: the defconfig lines (BR2_...) of the section
# Buildroot, one a line.
guide_buildroot_lines() {
  sed -n '/^## Buildroot$/,/^## /p' doc/device-guide.md | grep '^BR2_'
}

# guide_buildroot_make TARGET: the make command of the section Buildroot
# whose last word is TARGET.
guide_buildroot_make() {
  sed -n '/^## Buildroot$/,/^## /p' doc/device-guide.md | sed -n '/^```sh$/,/^```$/p' |
    grep -E "^make .* $1\$"
}

# guide_objdump_line: what hardening-check says on standard error of a
# program of another CPU, as the guide quotes it.
guide_objdump_line() {
  grep -o '`objdump: [^`]*`' doc/device-guide.md | tr -d '`' | head -n 1
}

# check_guide_figure TOOL WHAT GUIDE MEASURED: fails, saying both, when the
# guide's figure is not the one measured.
check_guide_figure() {
  [ "$3" = "$4" ] && return 0
  echo "$1: doc/device-guide.md gives ${3:-no figure} for $2, measured $4" >&2
  return 1
}
