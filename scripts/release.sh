#!/usr/bin/env bash
# Makes the release from the source it lies in: both Windows builds, the Linux builds (amd64, and
# arm64 and armhf cross-built) and the web page, each in a clean build folder of its own under
# OUTDIR/build, and in OUTDIR the Windows ZIP (touchpatch.exe and touchpatch-cli.exe for 32-bit
# Windows, their SHA256SUMS and the users' README), the Windows Installer package for deployment
# systems, the three .debs, the web page's site as a ZIP, the Ansible collection (ansible-galaxy's tarball),
# SHA256SUMS of them all, and an apt repository of the .debs in OUTDIR/apt. Two runs on one commit
# give the same bytes (scripts/check-reproducible.sh).
#
# The executables in the ZIP, and the Windows Installer package, are signed when
# TOUCHPATCH_SIGN_PKCS12 and TOUCHPATCH_SIGN_PASSWORD_FILE name a code-signing certificate and its
# password's file (see scripts/lib/authenticode.sh); otherwise the release is unsigned, and says
# so. When TOUCHPATCH_SIGN_OPENPGP_KEY names a file with an armored OpenPGP secret key (or several
# files, separated by colons, while a key is being replaced), the apt repository's InRelease and
# SHA256SUMS.asc are signed with each key, and their public halves are written as
# touchpatch-archive-keyring.gpg, also inside the repository (scripts/sign-release.sh); these alone
# differ between two runs. SOURCE_DATE_EPOCH, when set, stands for the commit's time in everything
# made.
# usage: release.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: release.sh OUTDIR" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
outdir=$(cd "$1" && pwd)
build=$outdir/build
rm -rf "$build"

for preset in windows-i686 windows-x86_64 host linux-arm64 linux-armhf web; do
    echo "--- release: $preset"
    cmake -S "$source_dir" --preset "$preset" -B "$build/$preset" -DTOUCHPATCH_TESTS=OFF >/dev/null
    cmake --build "$build/$preset"
    if [ "$preset" = web ]; then
        cmake --build "$build/$preset" --target site-zip
    else
        (cd "$build/$preset" && cpack >/dev/null)
    fi
done

# The commit's time, as the builds take it, for what is made here.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 0)}
version=$(sed -n 's/^project(touchpatch VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")

zip=$(basename "$build"/windows-i686/touchpatch-*-win32.zip)
msi=$(basename "$build"/windows-i686/touchpatch-*-win32.msi)
debs=("$build"/host/touchpatch_*_amd64.deb "$build"/linux-arm64/touchpatch_*_arm64.deb
      "$build"/linux-armhf/touchpatch_*_armhf.deb)
site=$(basename "$build"/web/touchpatch-*-web.zip)
ansible=touchpatch-fleet-$version.tar.gz
rm -rf "$outdir"/touchpatch-*-win32.zip "$outdir"/touchpatch-*-win32.msi "$outdir"/touchpatch_*.deb "$outdir"/touchpatch-*-web.zip \
    "$outdir"/touchpatch-*-ansible.zip "$outdir"/touchpatch-fleet-*.tar.gz "$outdir/apt" "$outdir"/SHA256SUMS* \
    "$outdir/touchpatch-archive-keyring.gpg"
cp "$build/windows-i686/$zip" "$build/windows-i686/$msi" "${debs[@]}" "$build/web/$site" "$outdir/"

echo "--- release: the Ansible collection"
/usr/bin/python3 -B "$source_dir/scripts/make-collection.py" "$source_dir/deploy/ansible" \
    "$outdir" "$version" "$epoch" >/dev/null

echo "--- release: the apt repository"
debs=("${debs[@]##*/}")
(cd "$outdir" && "$source_dir/scripts/make-apt-repo.sh" apt "$epoch" "${debs[@]}")
(cd "$outdir" && sha256sum "$zip" "$msi" "${debs[@]}" "$site" "$ansible" >SHA256SUMS)

if [ -n "${TOUCHPATCH_SIGN_OPENPGP_KEY:-}" ]; then
    echo "--- release: signing the apt repository and SHA256SUMS"
    IFS=: read -r -a key_files <<<"$TOUCHPATCH_SIGN_OPENPGP_KEY"
    "$source_dir/scripts/sign-release.sh" "$outdir" "${key_files[@]}"
else
    echo "--- release: apt repository and SHA256SUMS UNSIGNED (no TOUCHPATCH_SIGN_OPENPGP_KEY given)"
fi
echo "--- release in $outdir:"
(cd "$outdir" && cat SHA256SUMS)
