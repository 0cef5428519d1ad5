#!/usr/bin/env bash
# Signs a release with the armored OpenPGP secret key in KEY_FILE: the apt repository's Release
# as InRelease (and Release.gpg, for older clients), and SHA256SUMS as SHA256SUMS.asc, a detached
# signature; and writes the key's public half, for apt's signed-by and for gpgv, as
# touchpatch-archive-keyring.gpg. The key goes into a keyring of this script's own, in a folder
# that it removes, never the caller's.
# usage: sign-release.sh KEY_FILE OUTDIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: sign-release.sh KEY_FILE OUTDIR" >&2; exit 2; }
key_file=$1
outdir=$2
[ -r "$key_file" ] || { echo "sign-release.sh: cannot read $key_file" >&2; exit 1; }
release=$outdir/apt/dists/stable/Release
[ -f "$release" ] && [ -f "$outdir/SHA256SUMS" ] ||
    { echo "sign-release.sh: $outdir holds no apt/dists/stable/Release or SHA256SUMS" >&2; exit 1; }

. "$(dirname "$0")/lib/gpg-home.sh"

gpg --import "$key_file"
fingerprint=$(gpg --list-secret-keys --with-colons | awk -F: '$1 == "fpr" { print $10; exit }')
[ -n "$fingerprint" ] || { echo "sign-release.sh: no secret key in $key_file" >&2; exit 1; }
rm -f "$outdir/apt/dists/stable/InRelease" "$release.gpg" "$outdir/SHA256SUMS.asc"
gpg --local-user "$fingerprint" --digest-algo SHA512 --clearsign \
    --output "$outdir/apt/dists/stable/InRelease" "$release"
gpg --local-user "$fingerprint" --digest-algo SHA512 --armor --detach-sign \
    --output "$release.gpg" "$release"
gpg --local-user "$fingerprint" --digest-algo SHA512 --armor --detach-sign \
    --output "$outdir/SHA256SUMS.asc" "$outdir/SHA256SUMS"
gpg --export "$fingerprint" >"$outdir/touchpatch-archive-keyring.gpg"
echo "signed with $fingerprint: apt/dists/stable/InRelease, SHA256SUMS.asc"
