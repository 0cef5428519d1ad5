#!/usr/bin/env bash
# The kernel HID lab: boots Debian's stock kernel under QEMU, whose modules give uhid, hidraw,
# usbhid and vhci_hcd, with this machine's root file system shared read-only and WORKDIR shared
# writable at the same path, runs COMMAND there as root in a chroot of that root file system, and powers the guest off.
# Exits with COMMAND's status, or 124 when the guest was still running after the time limit.
# Several guests may share WORKDIR at once, each with a NAME of its own for its files there.
# usage: kernel-lab.sh [--timeout SECONDS] [--memory MiB] [--cpus N] [--name NAME] WORKDIR COMMAND...
set -euo pipefail

timeout_seconds=1800
memory=3072
cpus=$(nproc)
name=guest
while [ $# -gt 0 ]; do
    case $1 in
    --timeout) timeout_seconds=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --name) name=$2; shift 2 ;;
    *) break ;;
    esac
done
[ $# -ge 2 ] || { echo "usage: kernel-lab.sh [--timeout S] [--memory MiB] [--cpus N] [--name NAME] WORKDIR COMMAND..." >&2; exit 2; }
workdir=$(realpath "$1")
shift

fail() { echo "kernel-lab: $*" >&2; exit 1; }
qemu=$(command -v qemu-system-x86_64) || fail "qemu-system-x86_64 is missing (Debian package qemu-system-x86)"
busybox=/bin/busybox
[ -x "$busybox" ] && "$busybox" --list 2>/dev/null | grep -x chroot >/dev/null ||
    fail "a static busybox is missing (Debian package busybox-static)"
# The newest kernel whose modules are installed.
kernel=""
for candidate in $(ls -v /boot/vmlinuz-* 2>/dev/null); do
    [ -d "/lib/modules/${candidate#/boot/vmlinuz-}/kernel" ] && kernel=$candidate
done
[ -n "$kernel" ] || fail "no kernel with its modules in /boot (Debian package linux-image-amd64)"
[ -r "$kernel" ] || fail "$kernel is not readable"
release=${kernel#/boot/vmlinuz-}
[ -d "$workdir" ] || fail "$workdir is not a directory"

# The initramfs, made on the spot: busybox, the modules for virtio, 9p and uhid with all they
# depend on, in load order, and an /init that mounts the shares and runs the command.
initramfs_root=$(mktemp -d)
trap 'rm -rf "$initramfs_root"' EXIT
mkdir -p "$initramfs_root"/{bin,dev,proc,sys,newroot,modules}
cp "$busybox" "$initramfs_root/bin/busybox"
load_order=()
add_module() {
    local module=$1 dependency file
    for loaded in "${load_order[@]:-}"; do [ "$loaded" = "$module" ] && return; done
    file=$(modinfo -k "$release" -F filename "$module" 2>/dev/null) || fail "module $module not found for $release"
    [ "$file" = "(builtin)" ] && return
    for dependency in $(modinfo -k "$release" -F depends "$module" | tr ',' ' '); do
        add_module "$dependency"
    done
    cp "$file" "$initramfs_root/modules/$module.ko"
    load_order+=("$module")
}
# hid_generic binds the devices, without which no hidraw node appears; usbhid binds the USB ones,
# which vhci_hcd (USB/IP's host controller) carries.
for module in virtio_pci 9pnet_virtio 9p uhid hid_generic usbhid vhci_hcd; do add_module "$module"; done

command_line=$(printf '%q ' "$@")
cat >"$initramfs_root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in ${load_order[*]}; do insmod /modules/\$module.ko || echo "kernel-lab: insmod \$module failed"; done
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro hostroot /newroot ||
    { echo "kernel-lab: cannot mount the host's root"; poweroff -f; }
mount -t proc proc /newroot/proc
mount -t sysfs sys /newroot/sys
mount -t devtmpfs dev /newroot/dev
mkdir -p /newroot/dev/shm /newroot/dev/pts
mount -t tmpfs tmpfs /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
for folder in /tmp /run /root /var/tmp; do mount -t tmpfs tmpfs /newroot\$folder; done
# What a Debian boot makes in /run (systemd-tmpfiles): the folder for every user's lock files.
mkdir -m 1777 /newroot/run/lock
# Last, since the work folder may lie under one of those.
mkdir -p /newroot$workdir 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose work /newroot$workdir ||
    { echo "kernel-lab: cannot mount the work share"; poweroff -f; }
chroot /newroot /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
    LANG=C.UTF-8 /bin/sh -c 'cd $workdir && exec $command_line'
echo \$? >/newroot$workdir/$name-status
sync
poweroff -f
EOF
chmod +x "$initramfs_root/init"
(cd "$initramfs_root" && find . | cpio -o -H newc --quiet | gzip -1) >"$workdir/$name-initramfs.gz"

rm -f "$workdir/$name-status"
# The emulator, not KVM: the paravirtual /dev/kvm here hangs Debian's kernel. Without -smap,
# Wine processes in the guest die with a kernel oops.
status=0
timeout --kill-after=10 "$timeout_seconds" "$qemu" \
    -accel tcg,thread=multi -cpu max,-smap -smp "$cpus" -m "$memory" \
    -kernel "$kernel" -initrd "$workdir/$name-initramfs.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=work,path="$workdir",security_model=none \
    -device virtio-9p-pci,fsdev=work,mount_tag=work \
    -nographic -no-reboot -nodefaults -serial stdio </dev/null || status=$?
if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    echo "kernel-lab: the guest was still running after ${timeout_seconds} s; stopped" >&2
    exit 124
fi
[ -s "$workdir/$name-status" ] || fail "the guest ended without running the command (qemu status $status)"
exit "$(cat "$workdir/$name-status")"
