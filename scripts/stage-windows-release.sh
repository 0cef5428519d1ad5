#!/usr/bin/env bash
# Puts the Windows executables that go into the release ZIP into OUTDIR, signed with Authenticode
# when the builder supplies a code-signing certificate, and writes their SHA256SUMS beside them.
# usage: stage-windows-release.sh OUTDIR SOURCE_DATE_EPOCH PRODUCT_URL EXE...
#
# Signing, from the environment:
#   TOUCHPATCH_SIGN_PKCS12          the certificate and its key, as a PKCS#12 file
#   TOUCHPATCH_SIGN_PASSWORD_FILE   a file holding its password (never on a command line)
#   TOUCHPATCH_SIGN_TIMESTAMP_URL   optional: an RFC 3161 timestamp server; a timestamp makes the
#                                   signed files differ from build to build
set -euo pipefail
outdir=$1
epoch=$2
url=$3
shift 3
mkdir -p "$outdir"
names=()
for exe in "$@"; do
    name=$(basename "$exe")
    names+=("$name")
    rm -f "$outdir/$name"
    if [ -z "${TOUCHPATCH_SIGN_PKCS12:-}" ]; then
        cp "$exe" "$outdir/$name"
        continue
    fi
    [ -r "$TOUCHPATCH_SIGN_PKCS12" ] || { echo "cannot read TOUCHPATCH_SIGN_PKCS12 $TOUCHPATCH_SIGN_PKCS12" >&2; exit 1; }
    [ -r "${TOUCHPATCH_SIGN_PASSWORD_FILE:-}" ] ||
        { echo "TOUCHPATCH_SIGN_PASSWORD_FILE must name a readable file with the password" >&2; exit 1; }
    command -v osslsigncode >/dev/null || { echo "osslsigncode is missing (Debian package osslsigncode)" >&2; exit 1; }
    timestamp=()
    [ -z "${TOUCHPATCH_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$TOUCHPATCH_SIGN_TIMESTAMP_URL")
    # The signing time is the source's, so that a signed build is as reproducible as an unsigned one.
    osslsigncode sign -pkcs12 "$TOUCHPATCH_SIGN_PKCS12" -readpass "$TOUCHPATCH_SIGN_PASSWORD_FILE" \
        -h sha256 -n touchpatch -i "$url" -time "$epoch" "${timestamp[@]}" \
        -in "$exe" -out "$outdir/$name" >"$outdir/$name.sign.log" 2>&1 ||
        { cat "$outdir/$name.sign.log" >&2; rm -f "$outdir/$name"; exit 1; }
    rm -f "$outdir/$name.sign.log"
done
if [ -n "${TOUCHPATCH_SIGN_PKCS12:-}" ]; then
    echo "release: ${names[*]} signed with $(basename "$TOUCHPATCH_SIGN_PKCS12")${TOUCHPATCH_SIGN_TIMESTAMP_URL:+, timestamped by $TOUCHPATCH_SIGN_TIMESTAMP_URL}"
else
    echo "release: ${names[*]} UNSIGNED (no TOUCHPATCH_SIGN_PKCS12 given)"
fi
(cd "$outdir" && sha256sum "${names[@]}" >SHA256SUMS)
