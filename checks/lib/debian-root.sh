# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the scripts that test in a clean Debian root: roots made once
# with debootstrap (mmdebstrap for a foreign architecture) and kept in
# build-root/, and writable copies of them that leave them as they were
# made. Each function prints its result on standard output, says what went
# wrong on standard error, returns a status (never exits) and registers
# what must be undone with at_exit (checks/lib/assert.sh, sourced first).
#
# debian_root_mirror SUITE: prints the Debian archive that apt uses here
#   (the one that serves SUITE, else the one that serves the release apt
#   has; the same archive serves every release); fails, saying so, when apt
#   has none. debian_root_make takes debian_root_archive instead when it is
#   set (a script's --mirror).
# debian_root_make SUITE ARCH PACKAGE...: makes a debootstrap minbase root
#   of SUITE for ARCH with PACKAGE... added from the mirror, once: it is
#   kept in build-root/ under a name made of the suite, the architecture,
#   the package list and the mirror, and two runs at once make it once. A
#   cached root is used as it is, its age said; debian_root_remake=1 in the
#   environment makes it anew (a root is never updated: the suite's newer
#   packages come with a new one). A foreign ARCH is made by mmdebstrap
#   in a user namespace of its own, whose own binfmt_misc starts
#   qemu-user-static for the root's programs (the host's is left alone).
#   Prints the root's path.
# debian_root_runtime_packages: what the installed tests need at run time
#   (GLib, with its gdbus, with which a case replays a device's reply; the
#   C++ runtime; dbus-daemon; busybox, what many devices have as their only
#   shell) and what boots a root as a device boots (systemd, the system bus
#   and dbus-broker); words.
# debian_root_make_runtime ARCH [PACKAGE...]: debian_root_make of
#   debian_root_suite for ARCH with debian_root_runtime_packages and
#   PACKAGE...: the root that the installed tests run in.
# debian_root_copy ROOT: a writable copy of ROOT (an overlay, its changes in
#   memory) in a new temporary directory, unmounted and removed at exit;
#   prints its path.
# debian_root_mount_system COPY: mounts /proc and a devpts of its own (for
#   apt's and dpkg's terminals) in COPY, and binds in those device nodes
#   that the tests use (/dev/full among them) which debootstrap could not
#   make (in some containers); the copy's removal unmounts them.
# debian_root_chroot ROOT COMMAND...: runs COMMAND as root in ROOT (or a
#   copy) with nothing of this machine's environment: debian_root_clean_env
#   (also what a script puts before a command that it runs in a booted
#   root). In a root of a foreign architecture, under qemu-user-static, in
#   such a namespace.
#   (The installed tests' functions: installed-tests.sh.)
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }


debian_root_cache=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build-root
debian_root_suite=bookworm
# shellcheck disable=SC2034 # for the scripts that source this file
debian_root_runtime_packages='libglib2.0-0 libglib2.0-bin libstdc++6 dbus-daemon busybox systemd dbus dbus-broker'
debian_root_archive=${debian_root_archive:-}
debian_root_remake=${debian_root_remake:-}

debian_root_options() {
  while [ $# -gt 0 ]; do
    case $1 in
      --mirror) [ $# -ge 2 ] || break; debian_root_archive=$2; shift 2 ;;
      *) break ;;
    esac
  done
  [ $# -eq 0 ] || { echo "usage: checks/${0##*/} [--mirror URL]" >&2; exit 2; }
}

debian_root_mirror() {
  local suite=$1 targets url
  # shellcheck disable=SC2016 # apt's own field syntax
  targets=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Target-Of: deb' \
    'Identifier: Packages' | grep -E ' (https?|file):')
  url=$(awk -v suite="$suite" '$1 == suite { print $2; exit }' <<<"$targets")
  # Another release of the same archive: a suite without a "-" (not
  # bookworm-security, bookworm-updates).
  [ -n "$url" ] || url=$(awk '$1 !~ /-/ { print $2; exit }' <<<"$targets")
  if [ -z "$url" ]; then
    echo "debian-root: apt has no Debian archive here for $suite; give one (--mirror)" >&2
    return 1
  fi
  echo "$url"
}

# debian_root_qemu ARCH: the qemu-user-static CPU name of Debian's ARCH.
debian_root_qemu() {
  case $1 in
    amd64) echo x86_64 ;;
    arm64) echo aarch64 ;;
    armhf | armel) echo arm ;;
    i386) echo i386 ;;
    ppc64el) echo ppc64le ;;
    *) echo "$1" ;;
  esac
}

# debian_root_binfmt ARCH NET COMMAND...: runs COMMAND as root in a user
# namespace (every user mapped to itself) with mount and PID namespaces of
# its own, and a network one too unless NET is empty, whose binfmt_misc
# runs ARCH's programs with the host's qemu-user-static (the emulator opened
# when it is registered, so a chroot needs no copy).
debian_root_binfmt() {
  local arch=$1 net=$2 qemu format
  shift 2
  qemu=/usr/bin/qemu-$(debian_root_qemu "$arch")-static
  format=/usr/share/binfmts/qemu-$(debian_root_qemu "$arch")
  [ -x "$qemu" ] && [ -f "$format" ] ||
    { echo "debian-root: no $qemu or $format (qemu-user-static)" >&2; return 1; }
  local magic mask
  magic=$(sed -n 's/^magic //p' "$format")
  mask=$(sed -n 's/^mask //p' "$format")
  # The namespace's user map is written from outside, once it exists; its
  # shell waits for it.
  # shellcheck disable=SC2016 # for the shell in the namespace
  unshare --user --mount --pid ${net:+--net} --fork --kill-child -- sh -c '
    until [ "$(id -u)" = 0 ]; do sleep 0.01; done
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc &&
      printf "%s" "$1" >/proc/sys/fs/binfmt_misc/register &&
      shift && exec "$@"' sh ":debian-root:M::$magic:$mask:$qemu:F" "$@" &
  local pid=$! ours
  ours=$(readlink /proc/self/ns/user)
  until [ "$(readlink "/proc/$pid/ns/user" 2>/dev/null)" != "$ours" ] || ! kill -0 "$pid" 2>/dev/null; do
    sleep 0.01
  done
  echo '0 0 4294967295' >"/proc/$pid/uid_map" 2>/dev/null &&
    echo '0 0 4294967295' >"/proc/$pid/gid_map" 2>/dev/null ||
    echo "debian-root: could not map the users of the namespace" >&2
  wait "$pid"
}

# debian_root_emulated ARCH ROOT COMMAND...: runs COMMAND in ROOT, a root of
# the foreign ARCH, as debian_root_binfmt does, without the network.
debian_root_emulated() {
  local arch=$1 root=$2
  shift 2
  debian_root_binfmt "$arch" net chroot "$root" "${debian_root_clean_env[@]}" "$@"
}

debian_root_clean_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8
  DEBIAN_FRONTEND=noninteractive)
# debian_root_arch ROOT: the architecture of ROOT's packages (its dpkg's).
debian_root_arch() {
  awk '/^Package: / { dpkg = $2 == "dpkg" } dpkg && /^Architecture: / { print $2; exit }' \
    "$1/var/lib/dpkg/status"
}

debian_root_chroot() {
  local root=$1 arch
  shift
  arch=$(debian_root_arch "$root")
  if [ -z "$arch" ] || [ "$arch" = "$(dpkg --print-architecture)" ]; then
    chroot "$root" "${debian_root_clean_env[@]}" "$@"
  else
    debian_root_emulated "$arch" "$root" "$@"
  fi
}

debian_root_make() {
  [ $# -ge 3 ] || { echo "usage: debian_root_make SUITE ARCH PACKAGE..." >&2; return 2; }
  local suite=$1 arch=$2 packages mirror key root
  shift 2
  packages=$(printf '%s\n' "$@" | LC_ALL=C sort -u | paste -sd ,)
  mirror=$debian_root_archive
  [ -n "$mirror" ] || mirror=$(debian_root_mirror "$suite") || return 1
  key=$(printf '%s %s %s %s' "$suite" "$arch" "$packages" "$mirror" | sha256sum | cut -c 1-12)
  root=$debian_root_cache/$suite-$arch-$key
  # In a subshell: the lock is released when it ends, however it ends.
  (
    set -euo pipefail
    mkdir -p "$debian_root_cache"
    exec {lock}>"$root.lock"
    flock "$lock"
    wanted="$suite $arch $packages $mirror"
    if [ -z "$debian_root_remake" ] && [ -d "$root" ] && [ "$(cat "$root.made" 2>/dev/null)" = "$wanted" ]; then
      age=$(($(date +%s) - $(stat -c %Y "$root.made")))
      if [ $age -ge 172800 ]; then age="$((age / 86400)) days"
      elif [ $age -ge 7200 ]; then age="$((age / 3600)) hours"
      else age="$((age / 60)) minutes"; fi
      echo "debian-root: $root is made for $wanted, $age ago; using it (debian_root_remake=1 makes it anew)" >&2
      echo "$root"
      exit 0
    fi
    foreign=''
    [ "$arch" = "$(dpkg --print-architecture)" ] || foreign=1
    "$(dirname "${BASH_SOURCE[0]}")/../../scripts/deps" --for debian-root ${foreign:+--for debian-root-foreign} >&2
    rm -f "$root.made"
    rm -rf --one-file-system "$root" "$root.new"
    echo "debian-root: making a minimal $suite root for $arch from $mirror" >&2
    started=$SECONDS
    log=$root.log
    # A foreign root with mmdebstrap, the same minbase: apt, native, installs
    # the packages with one emulated dpkg run, where debootstrap's second
    # stage runs them one by one (minutes longer). In the namespace with the
    # network (apt fetches from outside); its /usr merged as debootstrap
    # merges it (not by usrmerge, which apt would choose and which converts
    # the root with perl, emulated); its machine id kept, as debootstrap
    # keeps it (an empty one is a first boot, which enables every unit);
    # dpkg syncs nothing while the root is made (the option removed after).
    if [ -n "$foreign" ]; then
      tool=mmdebstrap
      debian_root_binfmt "$arch" '' mmdebstrap --mode=root --variant=minbase --arch="$arch" \
        --include="$packages" --skip=check/qemu --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
        --skip=cleanup/reproducible --dpkgopt=force-unsafe-io \
        --customize-hook='rm "$1/etc/dpkg/dpkg.cfg.d/99mmdebstrap"' \
        "$suite" "$root.new" "$mirror" >"$log" 2>&1
    else
      tool=debootstrap
      debootstrap --variant=minbase --arch="$arch" --include="$packages" \
        "$suite" "$root.new" "$mirror" >"$log" 2>&1
    fi || {
      tail -n 20 "$log" >&2
      rm -rf --one-file-system "$root.new"
      echo "debian-root: $tool failed (log in $log)" >&2
      exit 1
    }
    # The nodes and links of /dev that debootstrap makes, which the
    # namespace could not: made here (where a container lets us; else
    # debian_root_mount_system binds those it needs). No /etc/hosts of this
    # machine's, which mmdebstrap copies and debootstrap does not.
    if [ -n "$foreign" ]; then
      rm -f "$root.new/etc/hosts"
      mkdir -p "$root.new/dev/pts" "$root.new/dev/shm"
      for link in fd:/proc/self/fd stdin:/proc/self/fd/0 stdout:/proc/self/fd/1 \
        stderr:/proc/self/fd/2; do
        ln -sfn "${link#*:}" "$root.new/dev/${link%%:*}"
      done
      for node in console:5:1 full:1:7 null:1:3 ptmx:5:2 random:1:8 tty:5:0 urandom:1:9 zero:1:5; do
        IFS=: read -r name major minor <<<"$node"
        [ -e "$root.new/dev/$name" ] ||
          mknod -m 666 "$root.new/dev/$name" c "$major" "$minor" 2>/dev/null || true
      done
    fi
    # With dbus-broker installed beside dbus-daemon, the root starts
    # dbus-daemon, as a stock Debian 12 does; a test that wants dbus-broker
    # enables it in its copy.
    if [ -e "$root.new/lib/systemd/system/dbus-broker.service" ]; then
      debian_root_chroot "$root.new" systemctl --quiet disable dbus-broker.service
    fi
    mv "$root.new" "$root"
    echo "$wanted" >"$root.made"
    echo "debian-root: $root made in $((SECONDS - started)) s" >&2
    echo "$root"
  )
}

debian_root_make_runtime() {
  local arch=$1
  shift
  # shellcheck disable=SC2086 # one package a word
  debian_root_make "$debian_root_suite" "$arch" $debian_root_runtime_packages "$@"
}

# debian_root_remove DIR: unmounts everything under DIR and DIR itself,
# deepest first, and removes DIR; leaves it, saying so, when something
# stays mounted.
debian_root_remove() {
  local dir=$1 point mounted
  mounted=$(awk -v dir="$dir" '$2 == dir || index($2, dir "/") == 1 { print $2 }' /proc/mounts |
    LC_ALL=C sort -r)
  for point in $mounted; do
    umount "$point" 2>/dev/null || umount -l "$point" || true
  done
  if awk -v dir="$dir" '$2 == dir || index($2, dir "/") == 1 { found = 1 } END { exit !found }' \
    /proc/mounts; then
    echo "debian-root: still mounted under $dir; left in place" >&2
    return 1
  fi
  rm -rf --one-file-system "$dir"
}

debian_root_copy() {
  local root=$1 dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/debian-root.XXXXXX") || return 1
  at_exit debian_root_remove "$dir"
  # In memory: on a disk, removing a build's copy takes as long as the build.
  mount -t tmpfs -o size=8G,mode=755 tmpfs "$dir" &&
    mkdir "$dir/upper" "$dir/work" "$dir/root" &&
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$dir/upper,workdir=$dir/work" "$dir/root" ||
    { echo "debian-root: could not copy $root" >&2; return 1; }
  echo "$dir/root"
}

debian_root_mount_system() {
  local root=$1 node
  mount -t proc proc "$root/proc" &&
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts" || return 1
  for node in null zero full random urandom tty; do
    [ -c "$root/dev/$node" ] && continue
    rm -f "$root/dev/$node" && touch "$root/dev/$node" &&
      mount --bind "/dev/$node" "$root/dev/$node" || return 1
  done
}
