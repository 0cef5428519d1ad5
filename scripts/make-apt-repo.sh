#!/usr/bin/env bash
# Makes an apt repository of the given packages in REPO: the packages in pool/main, and
# dists/stable with a Packages index for each architecture among them and the Release file that
# names them all, every date in them SOURCE_DATE_EPOCH's, so that the same packages give the same
# bytes. Unsigned: scripts/sign-release.sh signs it and puts the public key beside dists/.
# A fleet's sources entry:
#   Types: deb
#   URIs: URL
#   Suites: stable
#   Components: main
#   Signed-By: /etc/apt/keyrings/touchpatch-archive-keyring.gpg
# usage: make-apt-repo.sh REPO SOURCE_DATE_EPOCH PACKAGE.deb...
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: make-apt-repo.sh REPO SOURCE_DATE_EPOCH PACKAGE.deb..." >&2; exit 2; }
repo=$1
epoch=$2
shift 2
command -v apt-ftparchive >/dev/null || { echo "apt-ftparchive is missing (Debian package apt-utils)" >&2; exit 1; }
export LC_ALL=C TZ=UTC
umask 022

architectures=$(for deb in "$@"; do dpkg-deb --field "$deb" Architecture; done | sort -u | tr '\n' ' ')
architectures=${architectures% }
rm -rf "$repo"
mkdir -p "$repo/pool/main"
cp "$@" "$repo/pool/main/"
(
    cd "$repo"
    for architecture in $architectures; do
        mkdir -p "dists/stable/main/binary-$architecture"
        apt-ftparchive --arch "$architecture" packages pool/main \
            >"dists/stable/main/binary-$architecture/Packages"
        gzip -9 -n -k "dists/stable/main/binary-$architecture/Packages"
    done
    apt-ftparchive \
        -o APT::FTPArchive::Release::Origin=touchpatch \
        -o APT::FTPArchive::Release::Label=touchpatch \
        -o APT::FTPArchive::Release::Suite=stable \
        -o APT::FTPArchive::Release::Codename=stable \
        -o "APT::FTPArchive::Release::Architectures=$architectures" \
        -o APT::FTPArchive::Release::Components=main \
        -o "APT::FTPArchive::Release::Description=touchpatch, the touch controller parameter patch" \
        -o "APT::FTPArchive::Release::Date=$(date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S UTC')" \
        release dists/stable >dists/stable/Release.new
    mv dists/stable/Release.new dists/stable/Release
)
