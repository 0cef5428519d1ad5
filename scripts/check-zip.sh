#!/usr/bin/env bash
# Checks that the release ZIP holds exactly the files named, and nothing else.
# usage: check-zip.sh ZIP FILE...
set -uo pipefail
zip=$1
shift
actual=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zip") ||
    { echo "FAIL: cannot read $zip"; exit 1; }
expected=$(printf '%s\n' "$@" | sort)
echo "$zip: $(tr '\n' ' ' <<<"$actual")"
[ "$actual" = "$expected" ] || { echo "FAIL: expected $(tr '\n' ' ' <<<"$expected")"; exit 1; }
echo "ok: the ZIP holds $*"
