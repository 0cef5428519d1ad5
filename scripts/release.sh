#!/usr/bin/env bash
# Makes the release from the source it lies in: both Windows builds and the Linux build, each in a
# clean build folder of its own under OUTDIR/build, and in OUTDIR the Windows ZIP (touchpatch.exe
# and touchpatch-cli.exe for 32-bit Windows, their SHA256SUMS and the users' README), the .deb
# and SHA256SUMS of both. Two runs on one commit give the same bytes (scripts/check-reproducible.sh).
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

for preset in windows-i686 windows-x86_64 host; do
    echo "--- release: $preset"
    cmake -S "$source_dir" --preset "$preset" -B "$build/$preset" -DTOUCHPATCH_TESTS=OFF >/dev/null
    cmake --build "$build/$preset"
    (cd "$build/$preset" && cpack >/dev/null)
done

zip=$(basename "$build"/windows-i686/touchpatch-*-win32.zip)
deb=$(basename "$build"/host/touchpatch_*_amd64.deb)
rm -f "$outdir"/touchpatch-*-win32.zip "$outdir"/touchpatch_*_amd64.deb
cp "$build/windows-i686/$zip" "$build/host/$deb" "$outdir/"
(cd "$outdir" && sha256sum "$zip" "$deb" >SHA256SUMS)
echo "--- release in $outdir:"
(cd "$outdir" && cat SHA256SUMS)
