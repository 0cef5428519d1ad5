#!/usr/bin/env bash
# Takes out of a package what CPack leaves of the machine that built it, in place, so that two
# builds of one commit give the same bytes:
# - ZIP: entry times in the builder's time zone, owner ids and entry order (strip-nondeterminism);
# - DEB: file times older than the commit (install keeps the checkout's), and an Installed-Size
#   that counts directory sizes, which differ between file systems. The package is unpacked and
#   built again with dpkg-deb, every time set to SOURCE_DATE_EPOCH, owned by root, and sized as
#   dpkg-gencontrol sizes it: each file in KiB rounded up, and 1 KiB for anything else.
# usage: normalize-package.sh PACKAGE SOURCE_DATE_EPOCH
set -euo pipefail
package=$1
export SOURCE_DATE_EPOCH=$2
export LC_ALL=C TZ=UTC
umask 022

case $package in
*.zip)
    command -v strip-nondeterminism >/dev/null ||
        { echo "strip-nondeterminism is missing (Debian package strip-nondeterminism)" >&2; exit 1; }
    strip-nondeterminism --type zip --timestamp "$SOURCE_DATE_EPOCH" "$package"
    ;;
*.deb)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    root=$work/root
    dpkg-deb --raw-extract "$package" "$root"
    (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | sort |
        xargs -d '\n' md5sum) >"$root/DEBIAN/md5sums"
    size=$(cd "$root" && find . -mindepth 1 -path ./DEBIAN -prune -o -printf '%y %s\n' |
        awk '$1 == "f" { kib += int(($2 + 1023) / 1024); next } { kib += 1 } END { print kib }')
    sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$root/DEBIAN/control"
    find "$root" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
    dpkg-deb --root-owner-group -Zxz --build "$root" "$work/normalized.deb" >/dev/null
    mv "$work/normalized.deb" "$package"
    ;;
*)
    echo "normalize-package.sh: no rule for $package" >&2
    exit 1
    ;;
esac
