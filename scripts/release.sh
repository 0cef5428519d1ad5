#!/usr/bin/env bash
# Makes the release from the source it lies in: both Windows builds, the Linux build and the web
# page, each in a clean build folder of its own under OUTDIR/build, and in OUTDIR the Windows ZIP
# (touchpatch.exe and touchpatch-cli.exe for 32-bit Windows, their SHA256SUMS and the users'
# README), the .deb, the web page's site as a ZIP, and SHA256SUMS of the three. Two runs on one commit give the same bytes (scripts/check-reproducible.sh).
#
# The executables in the ZIP are signed when TOUCHPATCH_SIGN_PKCS12 and
# TOUCHPATCH_SIGN_PASSWORD_FILE name a code-signing certificate and its password's file (see
# scripts/stage-windows-release.sh); otherwise the release is unsigned, and says so.
# SOURCE_DATE_EPOCH, when set, stands for the commit's time in everything made.
# usage: release.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: release.sh OUTDIR" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
outdir=$(cd "$1" && pwd)
build=$outdir/build
rm -rf "$build"

for preset in windows-i686 windows-x86_64 host web; do
    echo "--- release: $preset"
    cmake -S "$source_dir" --preset "$preset" -B "$build/$preset" -DTOUCHPATCH_TESTS=OFF >/dev/null
    cmake --build "$build/$preset"
    if [ "$preset" = web ]; then
        cmake --build "$build/$preset" --target site-zip
    else
        (cd "$build/$preset" && cpack >/dev/null)
    fi
done

zip=$(basename "$build"/windows-i686/touchpatch-*-win32.zip)
deb=$(basename "$build"/host/touchpatch_*_amd64.deb)
site=$(basename "$build"/web/touchpatch-*-web.zip)
rm -f "$outdir"/touchpatch-*-win32.zip "$outdir"/touchpatch_*_amd64.deb "$outdir"/touchpatch-*-web.zip
cp "$build/windows-i686/$zip" "$build/host/$deb" "$build/web/$site" "$outdir/"
(cd "$outdir" && sha256sum "$zip" "$deb" "$site" >SHA256SUMS)
echo "--- release in $outdir:"
(cd "$outdir" && cat SHA256SUMS)
