#!/usr/bin/env bash
# Signs a release with every OpenPGP secret key in the armored KEY_FILEs: the apt repository's
# Release as InRelease (and Release.gpg, for older clients), and SHA256SUMS as SHA256SUMS.asc, a
# detached signature, each with one signature per key; and writes the keys' public halves, for
# apt's Signed-By and for gpgv, as touchpatch-archive-keyring.gpg, beside the release's files and
# inside the repository (apt/touchpatch-archive-keyring.gpg), where a machine fetches it from.
# Two keys sign while a key is being replaced: machines that know either accept the release (see
# the README on the key's life). The keys go into a keyring of this script's own, in a folder
# that it removes, never the caller's.
# usage: sign-release.sh OUTDIR KEY_FILE...
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: sign-release.sh OUTDIR KEY_FILE..." >&2; exit 2; }
outdir=$1
shift
for key_file in "$@"; do
    [ -r "$key_file" ] || { echo "sign-release.sh: cannot read $key_file" >&2; exit 1; }
done
release=$outdir/apt/dists/stable/Release
[ -f "$release" ] && [ -f "$outdir/SHA256SUMS" ] ||
    { echo "sign-release.sh: $outdir holds no apt/dists/stable/Release or SHA256SUMS" >&2; exit 1; }

. "$(dirname "$0")/lib/gpg-home.sh"

gpg --import "$@"
fingerprints=$(gpg --list-secret-keys --with-colons | awk -F: '$1 == "sec" { key = 1 } $1 == "fpr" && key { print $10; key = 0 }')
[ -n "$fingerprints" ] || { echo "sign-release.sh: no secret key in $*" >&2; exit 1; }
signers=()
for fingerprint in $fingerprints; do signers+=(--local-user "$fingerprint"); done
rm -f "$outdir/apt/dists/stable/InRelease" "$release.gpg" "$outdir/SHA256SUMS.asc"
gpg "${signers[@]}" --digest-algo SHA512 --clearsign \
    --output "$outdir/apt/dists/stable/InRelease" "$release"
gpg "${signers[@]}" --digest-algo SHA512 --armor --detach-sign --output "$release.gpg" "$release"
gpg "${signers[@]}" --digest-algo SHA512 --armor --detach-sign \
    --output "$outdir/SHA256SUMS.asc" "$outdir/SHA256SUMS"
# shellcheck disable=SC2086 # one argument per fingerprint
gpg --export $fingerprints >"$outdir/touchpatch-archive-keyring.gpg"
cp "$outdir/touchpatch-archive-keyring.gpg" "$outdir/apt/touchpatch-archive-keyring.gpg"
echo "signed with $(echo $fingerprints): apt/dists/stable/InRelease, SHA256SUMS.asc"
