# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the scripts that test in a clean Debian 12 root
# (scripts/check-ptest, scripts/check-system): one root for both, made once
# with debootstrap and kept in build-root/, and writable copies of it that
# leave it as it was made.
#
# debian_root_setup SCRIPT [--mirror URL]: what a check that installs the
#   ptest build into the root does first: takes SCRIPT's options (usage and
#   status 2 on any other), installs what the build and the root need,
#   builds the ptest preset into build-ptest/ and makes the root from URL,
#   or from the mirror that apt uses here.
# debian_root_mirror: prints the Debian archive that apt here takes the
#   suite from, as apt itself reports its sources; nothing when it has none.
# debian_root_make MIRROR: makes build-root/bookworm from MIRROR, unless it
#   is already made for the same packages; sets debian_root to it.
# debian_root_copy DIR: mounts DIR/root, a writable copy of the root (an
#   overlay whose changes go to DIR/upper); sets debian_root_copy to it.
# debian_root_install BUILD: installs into that copy what the build BUILD
#   (the ptest preset's) installs, the program and the ptest component, as
#   a firmware build does; sets debian_root_ptest to the installed tests'
#   directory in the root.
# debian_root_unmount DIR: unmounts everything under DIR, deepest first;
#   fails, saying so, when something stays mounted.
#
# The root is a minimal system (debootstrap minbase) with only what the
# tests need added. For the installed tests: GLib, with its gdbus, with
# which a device's reply is captured (a case replays one); the C++ runtime;
# dbus-daemon; busybox, what many devices have as their only shell. To boot
# it as a device boots: systemd, the system bus (dbus) and dbus-broker.

debian_root_suite=bookworm
debian_root_packages=libglib2.0-0,libglib2.0-bin,libstdc++6,dbus-daemon,busybox,systemd,dbus,dbus-broker
debian_root_cache=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-root

debian_root_setup() {
  local script=$1 mirror=''
  shift
  while [ $# -gt 0 ]; do
    case $1 in
      --mirror) [ $# -ge 2 ] || break; mirror=$2; shift 2 ;;
      *) break ;;
    esac
  done
  [ $# -eq 0 ] || { echo "usage: $script [--mirror URL]" >&2; exit 2; }
  scripts/deps g++ cmake make pkg-config libglib2.0-dev libgtest-dev debootstrap \
    debian-archive-keyring
  if [ -z "$mirror" ]; then
    mirror=$(debian_root_mirror)
    [ -n "$mirror" ] ||
      { echo "$script: apt has no $debian_root_suite archive here; give --mirror" >&2; exit 1; }
  fi
  cmake --preset ptest
  cmake --build build-ptest -j"$(nproc)"
  debian_root_make "$mirror"
}

debian_root_mirror() {
  # shellcheck disable=SC2016 # apt's own field syntax
  apt-get indextargets --format '$(REPO_URI)' "Release: $debian_root_suite" \
    'Target-Of: deb' 'Identifier: Packages' | grep -E '^(https?|file):' | head -n 1
}

debian_root_make() {
  local mirror=$1 root=$debian_root_cache/$debian_root_suite
  local stamp=$root.packages wanted="$debian_root_suite $debian_root_packages"
  mkdir -p "$debian_root_cache"
  # Two runs at once make it once.
  local lock
  exec {lock}>"$debian_root_cache/.lock"
  flock "$lock"
  debian_root=$root
  if [ -d "$root" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$wanted" ]; then
    exec {lock}>&-
    echo "debian-root: $root is made for these packages; using it" >&2
    return 0
  fi
  rm -f "$stamp"
  rm -rf --one-file-system "$root" "$root.new"
  echo "debian-root: making a minimal $debian_root_suite root from $mirror" >&2
  local started=$SECONDS
  if ! debootstrap --variant=minbase --include="$debian_root_packages" \
    "$debian_root_suite" "$root.new" "$mirror" >"$debian_root_cache/debootstrap.log" 2>&1; then
    tail -n 20 "$debian_root_cache/debootstrap.log" >&2
    rm -rf --one-file-system "$root.new"
    exec {lock}>&-
    return 1
  fi
  # Installing dbus-broker makes it the system bus; the root starts
  # dbus-daemon, as a stock Debian 12 does, and a test that wants dbus-broker
  # enables it in its copy.
  chroot "$root.new" systemctl --quiet disable dbus-broker.service
  mv "$root.new" "$root"
  echo "$wanted" >"$stamp"
  exec {lock}>&-
  echo "debian-root: $root made in $((SECONDS - started)) s" >&2
}

debian_root_copy() {
  local dir=$1
  mkdir -p "$dir/upper" "$dir/work" "$dir/root"
  mount -t overlay overlay \
    -o "lowerdir=$debian_root,upperdir=$dir/upper,workdir=$dir/work" "$dir/root"
  debian_root_copy=$dir/root
}

debian_root_install() {
  local build=$1 dir
  DESTDIR=$debian_root_copy cmake --install "$build" --strip >/dev/null
  DESTDIR=$debian_root_copy cmake --install "$build" --component ptest --strip >/dev/null
  dir=$(sed -n 's/^VIEW_AREA_PTEST_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
  case $dir in
    /*) debian_root_ptest=$dir ;;
    *) debian_root_ptest=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")/$dir ;;
  esac
  [ -x "$debian_root_copy$debian_root_ptest/run-ptest" ] ||
    { echo "debian-root: no run-ptest in $debian_root_ptest" >&2; return 1; }
}

debian_root_unmount() {
  local dir=$1 point mounted
  mounted=$(awk -v dir="$dir/" 'index($2, dir) == 1 { print $2 }' /proc/mounts | LC_ALL=C sort -r)
  for point in $mounted; do
    umount "$point" 2>/dev/null || umount -l "$point" || true
  done
  if awk -v dir="$dir/" 'index($2, dir) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    echo "debian-root: still mounted under $dir" >&2
    return 1
  fi
}

# debian_root_mount_system ROOT: mounts /proc and a devpts of its own (for
#   apt's and dpkg's terminals) in ROOT, a copy of the root, and binds in
#   those device nodes that the tests use (/dev/full among them) which
#   debootstrap could not make (in some containers); debian_root_unmount
#   undoes it.
debian_root_mount_system() {
  local root=$1 node
  mount -t proc proc "$root/proc"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  for node in null zero full random urandom tty; do
    [ -c "$root/dev/$node" ] && continue
    rm -f "$root/dev/$node" && touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
  done
}
