#!/usr/bin/env bash
# Puts the Windows executables that go into the release ZIP into OUTDIR, signed with Authenticode
# when the builder supplies a code-signing certificate (see scripts/lib/authenticode.sh), and
# writes their SHA256SUMS beside them.
# usage: stage-windows-release.sh OUTDIR SOURCE_DATE_EPOCH PRODUCT_URL EXE...
set -euo pipefail
outdir=$1
epoch=$2
url=$3
shift 3
. "$(dirname "$0")/lib/authenticode.sh"
mkdir -p "$outdir"
names=()
for exe in "$@"; do
    name=$(basename "$exe")
    names+=("$name")
    rm -f "$outdir/$name"
    if authenticode_wanted; then
        authenticode_sign "$exe" "$outdir/$name" "$epoch" "$url"
    else
        cp "$exe" "$outdir/$name"
    fi
done
if authenticode_wanted; then
    echo "release: ${names[*]} signed with $(basename "$TOUCHPATCH_SIGN_PKCS12")${TOUCHPATCH_SIGN_TIMESTAMP_URL:+, timestamped by $TOUCHPATCH_SIGN_TIMESTAMP_URL}"
else
    echo "release: ${names[*]} UNSIGNED (no TOUCHPATCH_SIGN_PKCS12 given)"
fi
(cd "$outdir" && sha256sum "${names[@]}" >SHA256SUMS)
