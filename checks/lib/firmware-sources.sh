# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The real build systems that checks/yocto runs, offline: tarballs
# NAME.tar.xz, or directories NAME, of the revisions
# ../shared/firmware-sources/README.md names. Everything the stage makes
# stays in build-firmware-check/, the tarballs unpacked there once, as
# checks/fixtures/firmware_sources.py unpacks checks/test_buildroot.py's:
# the two keep one layout there. Run from the checkout's top.
#
# firmware_args STAGE ONLY... -- ARG...: reads the stage's options,
#   [--sources DIR] [--only NAME] with NAME one of ONLY; sets
#   firmware_sources (the directory) and firmware_only (NAME, or empty);
#   anything else is a usage error (status 2).
# firmware_lock STAGE: makes build-firmware-check/ and holds STAGE's lock
#   there until the stage ends; fails when another run holds it.
# firmware_source NAME: prints the directory of the named build system,
#   unpacked from its tarball unless the sources have it unpacked.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

firmware_work=$PWD/build-firmware-check
firmware_sources=$PWD/../shared/firmware-sources
# shellcheck disable=SC2034 # the stage's to read
firmware_only=''

firmware_args() {
  local stage=$1 names=()
  shift
  while [ "$1" != -- ]; do names+=("$1"); shift; done
  shift
  local usage
  usage="usage: $stage [--sources DIR] [--only $(IFS='|'; echo "${names[*]}")]"
  while [ $# -gt 0 ]; do
    case $1 in
      --sources) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; firmware_sources=$2; shift 2 ;;
      --sources=*) firmware_sources=${1#--sources=}; shift ;;
      --only)
        [ $# -ge 2 ] && printf '%s\n' "${names[@]}" | grep -qxF -- "$2" || { echo "$usage" >&2; exit 2; }
        # shellcheck disable=SC2034 # the stage's to read
        firmware_only=$2; shift 2 ;;
      *) echo "$usage" >&2; exit 2 ;;
    esac
  done
  firmware_sources=$(cd "$firmware_sources" && pwd)
}

firmware_lock() {
  mkdir -p "$firmware_work"
  exec 9>"$firmware_work/$1.lock"
  flock -n 9 || { echo "$1: another run holds $firmware_work/$1.lock" >&2; return 1; }
}

firmware_source() {
  local name=$1 tarball=$firmware_sources/$1.tar.xz dir=$firmware_work/sources/$1
  if [ -d "$firmware_sources/$name" ]; then echo "$firmware_sources/$name"; return; fi
  [ -f "$tarball" ] || { echo "neither $firmware_sources/$name nor $tarball" >&2; return 1; }
  # The firmware stages unpack here, each its own build systems; the lock
  # keeps two runs of one stage from unpacking the same one at once.
  if [ ! -f "$dir.unpacked" ] || [ "$tarball" -nt "$dir.unpacked" ]; then
    rm -rf "$dir" "$dir.unpacked"
    mkdir -p "$firmware_work/sources"
    tar -xJf "$tarball" -C "$firmware_work/sources"
    touch "$dir.unpacked"
  fi
  echo "$dir"
}
