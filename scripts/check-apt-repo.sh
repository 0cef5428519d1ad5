#!/usr/bin/env bash
# Checks a signed release as a fleet's machines would meet it: apt, with the repository's key as
# its signed-by, takes the repository and fetches touchpatch from it; it refuses the repository
# when a byte of InRelease changed, and the package when a byte of it changed; gpgv verifies
# SHA256SUMS against SHA256SUMS.asc, and refuses a changed SHA256SUMS. apt runs on a state,
# cache and configuration of its own in WORK, and installs nothing here (the kernel HID lab
# installs from such a repository in its guest).
# usage: check-apt-repo.sh RELEASE_DIR WORK
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: check-apt-repo.sh RELEASE_DIR WORK" >&2; exit 2; }
release=$(cd "$1" && pwd)
work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failed=0
fail() { echo "FAIL: $*"; failed=1; }
keyring=$release/touchpatch-archive-keyring.gpg
[ -f "$keyring" ] && [ -f "$release/apt/dists/stable/InRelease" ] && [ -f "$release/SHA256SUMS.asc" ] ||
    { echo "FAIL: $release is not signed (no keyring, InRelease or SHA256SUMS.asc)"; exit 1; }

# apt over a copy of the repository (REPO), with lists, cache and sources of its own in ROOT and
# this machine's installed packages for the dependencies; prints what apt said, returns its
# status. Downloads touchpatch into ROOT's cache without installing it.
apt_fetch() {
    local repo=$1 root=$2
    mkdir -p "$root"/{etc/apt/sources.list.d,etc/apt/preferences.d,etc/apt/apt.conf.d,state/lists/partial,cache/archives/partial,log}
    # copy: rather than file:, so that the package lands in the cache, checked.
    echo "deb [signed-by=$keyring] copy:$repo stable main" >"$root/etc/apt/sources.list"
    local options=(-o "Dir::Etc=$root/etc/apt" -o "Dir::State=$root/state"
                   -o Dir::State::status=/var/lib/dpkg/status -o "Dir::Cache=$root/cache"
                   -o "Dir::Log=$root/log" -o Debug::NoLocking=true -o APT::Sandbox::User=root
                   -o APT::Update::Error-Mode=any -o Acquire::Languages=none)
    apt-get "${options[@]}" update 2>&1 || return 1
    apt-get "${options[@]}" install --download-only --yes --no-install-recommends touchpatch 2>&1
}

echo "--- apt, the repository as signed"
if out=$(apt_fetch "$release/apt" "$work/good"); then
    ls "$work/good/cache/archives/"touchpatch_*.deb >/dev/null 2>&1 || fail "apt fetched no touchpatch"
    echo "ok: apt took the signed repository and fetched $(cd "$work/good/cache/archives" && ls touchpatch_*.deb)"
else
    echo "$out"
    fail "apt refused the signed repository"
fi

# Adds one to the byte at OFFSET of FILE, in place.
change_byte() {
    local byte
    byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
        dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# apt over a copy of the repository in which the byte at OFFSET of FILE was changed: it must
# refuse it, for a reason that the extended regular expression REASON matches.
# usage: expect_refused NAME FILE OFFSET REASON
expect_refused() {
    local name=$1 file=$2 offset=$3 reason=$4 out
    echo "--- apt, $file with a byte changed"
    cp -a "$release/apt" "$work/repo-$name"
    change_byte "$work/repo-$name/$file" "$offset"
    if out=$(apt_fetch "$work/repo-$name" "$work/apt-$name"); then
        fail "apt took a repository whose $file was changed"
    elif grep -E "$reason" <<<"$out"; then
        echo "ok: refused"
    else
        echo "$out"
        fail "apt refused the changed $file for another reason"
    fi
}

# A byte of InRelease's signed text: its Date line's.
offset=$(grep -b -m1 '^Date: ' "$release/apt/dists/stable/InRelease" | cut -d: -f1)
expect_refused release dists/stable/InRelease $((offset + 10)) "BADSIG|is not signed"
expect_refused package "$(cd "$release/apt" && ls pool/main/touchpatch_*.deb)" 2000 \
    "Hash Sum mismatch|Size mismatch"

echo "--- gpgv, SHA256SUMS"
if gpgv --keyring "$keyring" "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>&1; then
    echo "ok: verified"
else
    fail "gpgv does not verify SHA256SUMS"
fi
cp "$release/SHA256SUMS" "$work/SHA256SUMS"
change_byte "$work/SHA256SUMS" 0
if gpgv --keyring "$keyring" "$release/SHA256SUMS.asc" "$work/SHA256SUMS" 2>&1; then
    fail "gpgv verified a changed SHA256SUMS"
else
    echo "ok: refused"
fi
[ $failed -eq 0 ] && echo "ok: the signed repository and checksums hold"
exit $failed
