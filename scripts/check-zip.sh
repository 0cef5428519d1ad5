#!/usr/bin/env bash
# Checks that the release ZIP holds exactly the files named, and nothing else, and that the
# SHA256SUMS inside (when named) matches the executables beside it.
# usage: check-zip.sh ZIP FILE...
set -uo pipefail
zip=$1
shift
actual=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zip") ||
    { echo "FAIL: cannot read $zip"; exit 1; }
expected=$(printf '%s\n' "$@" | sort)
echo "$zip: $(tr '\n' ' ' <<<"$actual")"
[ "$actual" = "$expected" ] || { echo "FAIL: expected $(tr '\n' ' ' <<<"$expected")"; exit 1; }
if grep -qx SHA256SUMS <<<"$actual"; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work"
    (cd "$work" && sha256sum --check --strict SHA256SUMS) || { echo "FAIL: SHA256SUMS does not match"; exit 1; }
fi
echo "ok: the ZIP holds $*"
