# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced, after checks/lib/debian-root.sh, by the stages that build the
# Debian packages in a clean Debian root (checks/releases takes the
# sources alone): the sources of this work
# tree, a copy of the root that apt can install into, the build
# dependencies and dpkg-buildpackage. Each function says
# what went wrong on standard error and returns a status (never exits).
#
# debian_build_tree: prints the commit of the work tree's tracked files, its
#   changes to them included (a new one when they differ from HEAD;
#   nothing of the repository changes but the index's record of the
#   files' status).
# debian_build_sources TREE DIR: those files of TREE (debian_build_tree's)
#   unpacked into DIR (made) as a clean clone has them: their modes the
#   umask's.
# debian_build_copy CLEAN: a fresh copy of the root CLEAN, its /proc and
#   device nodes mounted, apt's index read from the mirror (the packages it
#   downloads are kept in build-root/ for the next run); prints its path.
# debian_build_apt COPY ARGUMENT...: apt-get -qq ARGUMENT... in COPY (a
#   copy of debian_build_copy's), one at a time in every copy, of any stage
#   or work tree: they share build-root/'s package cache, whose lock apt
#   does not wait for.
# debian_build_deps COPY DIR LOG: installs in COPY with apt the build
#   dependencies of the sources in DIR (a path inside COPY), apt's output
#   in LOG.
# debian_build_packages COPY DIR LOG [NAME=VALUE...] [OPTION...]: runs
#   dpkg-buildpackage -us -uc OPTION... in COPY's DIR with the environment
#   NAME=VALUE... (DEB_BUILD_OPTIONS given there is added to "parallel=N",
#   N the number of processors), its output in LOG; the packages land in
#   DIR's parent. A build runs with the caller's umask.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

debian_build_tree() {
  local tree
  # A tracked file whose status alone changed (touched, or written in the
  # second the index was) makes git stash create fail saying nothing:
  # the index's status first, as git status refreshes it.
  git update-index -q --refresh >/dev/null || true
  tree=$(git stash create) || { echo "debian_build_tree: git stash create failed" >&2; return 1; }
  echo "${tree:-HEAD}"
}

debian_build_sources() {
  mkdir -p "$2" && git archive "$1" | tar -x --no-same-permissions -C "$2"
}

debian_build_copy() {
  local clean=$1 root
  # shellcheck disable=SC2154 # checks/lib/debian-root.sh's
  mkdir -p "$debian_root_cache/apt-archives/partial" &&
    root=$(debian_root_copy "$clean") && debian_root_mount_system "$root" &&
    mount --bind "$debian_root_cache/apt-archives" "$root/var/cache/apt/archives" || return 1
  # A copy is thrown away: dpkg need not sync what it unpacks.
  echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
  debian_root_chroot "$root" chown _apt /var/cache/apt/archives/partial &&
    # Nor need man-db index the manual pages of what is installed.
    echo 'man-db man-db/auto-update boolean false' | debian_root_chroot "$root" debconf-set-selections &&
    debian_root_chroot "$root" apt-get -qq update >&2 || return 1
  echo "$root"
}

debian_build_apt() {
  local root=$1 lock status=0
  shift
  exec {lock}>"$debian_root_cache/apt-archives.lock"
  flock "$lock"
  debian_root_chroot "$root" apt-get -qq "$@" || status=$?
  exec {lock}>&-
  return $status
}

debian_build_deps() {
  local root=$1 dir=$2 log=$3
  debian_build_apt "$root" build-dep -y --no-install-recommends "$dir/" >"$log" 2>&1 || {
    tail -n 30 "$log" >&2
    echo "debian-build: the build dependencies did not install (log in $log)" >&2
    return 1
  }
}

debian_build_packages() {
  local root=$1 dir=$2 log=$3 options environment=() arguments=() argument
  shift 3
  options="parallel=$(nproc)"
  for argument in "$@"; do
    case $argument in
      DEB_BUILD_OPTIONS=*) options="$options ${argument#*=}" ;;
      [A-Za-z_]*=*) environment+=("$argument") ;;
      *) arguments+=("$argument") ;;
    esac
  done
  # shellcheck disable=SC2016 # for the shell in the root
  debian_root_chroot "$root" env DEB_BUILD_OPTIONS="$options" "${environment[@]}" \
    sh -c 'cd "$1" && shift && exec dpkg-buildpackage -us -uc "$@"' sh "$dir" "${arguments[@]}" \
    >"$log" 2>&1 || {
    tail -n 60 "$log" >&2
    echo "debian-build: the packages did not build (log in $log)" >&2
    return 1
  }
}
