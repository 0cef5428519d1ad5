#!/usr/bin/env bash
# Checks the Linux package with lintian. The maintainer address is a placeholder until the
# project has a real one, so lintian's complaints about it are left out; anything else fails.
# usage: check-deb.sh DEB
set -uo pipefail
deb=$1
command -v lintian >/dev/null || { echo "FAIL: lintian is missing (Debian package lintian)"; exit 1; }
# lintian leaves its cache files in TMPDIR: one of our own, removed after.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
report=$(TMPDIR=$scratch lintian --tag-display-limit 0 --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog \
    "$deb" 2>&1 | grep -v 'running with root privileges')
echo "lintian $(basename "$deb"): ${report:-clean (the placeholder maintainer address aside)}"
[ -z "$report" ]
