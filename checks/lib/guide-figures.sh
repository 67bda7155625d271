# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What doc/device-guide.md gives, read for the stages that measure or run it:
# its figures and its commands. The guide rounds its figures; a stage
# compares what it measured with guide_figure_agrees, which accepts a
# measurement within guide_figure_tolerance percent of the guide's, so that
# a few bytes more or less pass and a real change fails, saying what to
# write into the guide. Run from the checkout's top.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }


# How far, in percent, a measured figure may be from the guide's.
guide_figure_tolerance=5

# guide_stripped_size CPU: the stripped size the table in "Other CPUs" gives
# for CPU, in bytes without thousands' commas; nothing if it has no row.
guide_stripped_size() {
  sed -n "s/^| $1[ (][^|]*| about \([0-9,]*\) bytes.*/\1/p" doc/device-guide.md | tr -d ,
}

# guide_gzip_sizes: mipsel's program through gzip -9, with and without
# RELRO, as "WITH WITHOUT".
guide_gzip_sizes() {
  tr '\n' ' ' <doc/device-guide.md |
    sed -n 's/.*(`gzip -9[^`]*`: about \([0-9,]*\) bytes against \([0-9,]*\) without RELRO).*/\1 \2/p' |
    tr -d ,
}

# guide_commands_after LINE: the commands of the first sh block after the
# paragraph that starts with LINE (an extended regular expression), as the
# guide gives them, one a line (a line ending in a backslash goes on in
# the next).
guide_commands_after() {
  awk -v start="^$1" '$0 ~ start { found = 1 }
    found && /^```sh$/ { block = 1; next }
    block && /^```$/ { exit }
    block { print }' doc/device-guide.md
}

# guide_sdk_commands: the commands of "Any other SDK".
guide_sdk_commands() { guide_commands_after 'Any other SDK'; }

# guide_row_commands: the commands that show the failure table's row "no
# activation file for the name" on a device.
guide_row_commands() { guide_commands_after "To see a row's line on a device"; }

# guide_limits_command: the installed tests under a memory and a task
# limit, as a service runs.
guide_limits_command() { guide_commands_after 'To run them as a service of the device would'; }

# guide_deb_commands: the Debian packages built, installed and tested.
guide_deb_commands() { guide_commands_after 'A workstation or a Debian-based device installs'; }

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

# guide_objdump_line: what hardening-check says on standard error of a
# program of another CPU, as the guide quotes it.
guide_objdump_line() {
  grep -o '`objdump: [^`]*`' doc/device-guide.md | tr -d '`' | head -n 1
}

# guide_figure_agrees STAGE WHAT GUIDE MEASURED HOW: succeeds when the
# guide's figure GUIDE (a whole number; empty when the guide has none) is
# within guide_figure_tolerance percent of MEASURED; otherwise says both and
# HOW to update the guide, and returns 1.
guide_figure_agrees() {
  local stage=$1 what=$2 guide=$3 measured=$4 how=$5 apart
  if [ -n "$guide" ]; then
    apart=$(( measured > guide ? measured - guide : guide - measured ))
    (( apart * 100 <= guide * guide_figure_tolerance )) && return 0
  fi
  echo "$stage: doc/device-guide.md gives ${guide:-no figure} for $what, measured $measured" \
    "(more than $guide_figure_tolerance % apart): $how" >&2
  return 1
}

# guide_figure_rounded BYTES: BYTES to the nearest hundred, with thousands'
# commas, as the guide writes a size.
guide_figure_rounded() {
  sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<$(( ($1 + 50) / 100 * 100 ))
}
