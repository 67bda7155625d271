# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by checks/device: an emulated camera made of a copy of a Debian
# root (checks/lib/debian-root.sh) and the boot files of Debian's arm64
# packages, the kernel and a static busybox, unpacked into a directory
# (BOOT): a systemd unit and a user written into the copy as a firmware
# image has them, the copy as an ext4 disk, an initial RAM disk, and the
# machine booted with qemu-system-aarch64. Each function says what went
# wrong on standard error and returns a status (never exits).
#
# device_add_user COPY NAME ID HOME: the user and group NAME, both of id
#   ID, written into COPY's passwd, group and shadow (no password, no
#   shell), its home HOME made, owned by it.
# device_add_unit COPY NAME USER DIR COMMAND: a unit NAME.service in COPY
#   that runs COMMAND once the system is up (after multi-user.target), as
#   USER, in DIR, and powers the machine off however it ends (also when it
#   cannot start COMMAND). DIR keeps COMMAND's standard output (log) and
#   error (err), its status (status: a number, or the name of the signal
#   that ended it), when it ended (ended: seconds since the boot) and the
#   machine as the unit found it (device: the boot's length, the memory,
#   the unit's task limit).
# device_trim COPY: what a camera's image leaves out: the console's getty
#   (the root has no udev, for which it would wait) and the timers of
#   package and file system maintenance (they would start during the run);
#   its host name "device".
# device_make_disk COPY IMAGE: IMAGE an ext4 file system (label root) of
#   COPY with 512 MiB free.
# device_kernel BOOT: the kernel's path.
# device_make_initrd BOOT CPIO: CPIO the initial RAM disk: busybox, the
#   drivers of the root disk (virtio, ext4; each after those it needs, as
#   modules.dep lists them) and the script that loads them, mounts
#   /dev/vda and hands over to its /sbin/init.
# device_boot BOOT INITRD IMAGE MIB CONSOLE: boots the machine (virt, two
#   Cortex-A57 cores, MIB MiB) from IMAGE, its serial console written to
#   CONSOLE; it stops when it powers off, or after 600 s, or when its
#   kernel panics. Returns qemu's status (124 at the time-out).
# device_read_file IMAGE PATH: prints the file PATH of the disk IMAGE,
#   nothing when there is none.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

device_add_user() {
  local root=$1 name=$2 id=$3 home=$4
  echo "$name:x:$id:$id::$home:/usr/sbin/nologin" >>"$root/etc/passwd" &&
    echo "$name:x:$id:" >>"$root/etc/group" &&
    echo "$name:!:::::::" >>"$root/etc/shadow" &&
    install -d -o "$id" -g "$id" "$root$home"
}

device_add_unit() {
  local root=$1 name=$2 user=$3 dir=$4 command=$5
  cat >"$root/etc/systemd/system/$name.service" <<EOF || return 1
[Unit]
Description=$command, once the system is up
After=multi-user.target
SuccessAction=poweroff
FailureAction=poweroff

[Service]
Type=oneshot
User=$user
WorkingDirectory=$dir
ExecStartPre=/bin/sh -c 'echo "booted \$\$(cut -d" " -f1 /proc/uptime) s, \$\$(grep MemTotal /proc/meminfo), tasks at most \$\$(cat /sys/fs/cgroup\$\$(cut -d: -f3 /proc/self/cgroup)/pids.max)" >device'
ExecStart=$command
StandardOutput=file:$dir/log
StandardError=file:$dir/err
ExecStopPost=+/bin/sh -c 'echo \$\$EXIT_STATUS >$dir/status; cut -d" " -f1 /proc/uptime >$dir/ended'

[Install]
WantedBy=multi-user.target
EOF
  mkdir -p "$root/etc/systemd/system/multi-user.target.wants" &&
    ln -s "../$name.service" "$root/etc/systemd/system/multi-user.target.wants/"
}

device_trim() {
  local root=$1
  ln -s /dev/null "$root/etc/systemd/system/serial-getty@ttyAMA0.service" &&
    rm -f "$root"/etc/systemd/system/timers.target.wants/* &&
    echo device >"$root/etc/hostname"
}

device_make_disk() {
  local root=$1 image=$2 size
  size=$(($(du -sm "$root" | cut -f1) + 512)) &&
    mke2fs -q -t ext4 -L root -d "$root" "$image" "${size}M"
}

device_kernel() {
  local kernels=("$1"/boot/vmlinuz-*)
  [ ${#kernels[@]} -eq 1 ] && [ -f "${kernels[0]}" ] ||
    { echo "device: not one kernel in $1/boot: ${kernels[*]}" >&2; return 1; }
  echo "${kernels[0]}"
}

device_make_initrd() {
  local boot=$1 cpio=$2 kernel version modules initrd module
  kernel=$(device_kernel "$boot") || return 1
  version=${kernel##*/vmlinuz-}
  modules=$boot/lib/modules/$version
  # Unpacked, not installed: the modules' list of what each needs is made here.
  depmod -b "$boot" "$version" || return 1
  initrd=$(mktemp -d) || return 1
  mkdir -p "$initrd/bin" "$initrd/dev" "$initrd/proc" "$initrd/root" &&
    cp "$boot/bin/busybox" "$initrd/bin/" &&
    awk -v wanted='virtio_pci virtio_blk virtio-rng crc32c_generic ext4' '
      { name = $1; sub(/:$/, "", name); sub(/.*\//, "", name); sub(/\.ko$/, "", name)
        line[name] = $0 }
      END {
        count = split(wanted, names, " ")
        for (i = 1; i <= count; i++) {
          if (!(names[i] in line)) { print "device: no module " names[i] > "/dev/stderr"; exit 1 }
          n = split(line[names[i]], files, " "); sub(/:$/, "", files[1])
          for (j = n; j >= 2; j--) if (!seen[files[j]]++) print files[j]
          if (!seen[files[1]]++) print files[1]
        }
      }' "$modules/modules.dep" >"$initrd/modules" || { rm -rf "$initrd"; return 1; }
  while read -r module; do
    mkdir -p "$initrd/lib/${module%/*}" && cp "$modules/$module" "$initrd/lib/$module" ||
      { rm -rf "$initrd"; return 1; }
  done <"$initrd/modules"
  cat >"$initrd/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox mount -t devtmpfs devtmpfs /dev
while read -r module; do
  /bin/busybox insmod "/lib/$module" || exit 1
done </modules
tries=0
until [ -b /dev/vda ]; do
  [ $tries -lt 100 ] || { echo "init: no /dev/vda" >&2; exit 1; }
  tries=$((tries + 1)); /bin/busybox sleep 0.1
done
/bin/busybox mount -t ext4 /dev/vda /root || exit 1
/bin/busybox umount /dev
exec /bin/busybox switch_root /root /sbin/init
EOF
  chmod +x "$initrd/init" &&
    (cd "$initrd" && find . | LC_ALL=C sort | cpio --quiet -o -H newc --owner=0:0) >"$cpio" ||
    { rm -rf "$initrd"; return 1; }
  rm -rf "$initrd"
}

device_boot() {
  local boot=$1 initrd=$2 image=$3 memory=$4 console=$5 kernel
  kernel=$(device_kernel "$boot") || return 1
  timeout 600 qemu-system-aarch64 -machine virt -cpu cortex-a57 -smp 2 -m "$memory" \
    -kernel "$kernel" -initrd "$initrd" \
    -append "console=ttyAMA0 rw panic=1 quiet systemd.journald.forward_to_console=1" \
    -drive "file=$image,format=raw,if=none,id=root" -device virtio-blk-pci,drive=root \
    -device virtio-rng-pci -nic none -display none -no-reboot \
    -serial "file:$console" -monitor none </dev/null
}

device_read_file() {
  debugfs -R "cat $2" "$1" 2>/dev/null
}
