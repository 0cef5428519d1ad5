#!/usr/bin/env bash
# Checks a signed release as a fleet's machines would meet it: apt, with the repository's key as
# its Signed-By, takes the repository and fetches touchpatch for each architecture that its
# Release names; a machine that knows only one of the keys that signed it (a key being replaced)
# takes it too, and one that knows none refuses it; apt refuses the repository when a byte of
# InRelease changed, and the package when a byte of it changed; gpgv verifies SHA256SUMS against
# SHA256SUMS.asc with each key, and refuses a changed SHA256SUMS; the key that a machine fetches
# from the repository is the release's. apt runs on a state, cache and configuration of its own in
# WORK, and installs nothing here (the kernel HID lab installs from such a repository in its
# guest).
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
architectures=$(sed -n 's/^Architectures: //p' "$release/apt/dists/stable/Release")

# apt over a copy of the repository (REPO) trusting KEYRING, with lists, cache and sources of its
# own in ROOT; prints what apt said, returns its status. Downloads touchpatch for each
# architecture into ROOT/packages, checked against the signed index, without installing it.
apt_fetch() {
    local repo=$1 root=$2 trusted=${3:-$keyring} architecture packages=()
    mkdir -p "$root"/{etc/apt/sources.list.d,etc/apt/preferences.d,etc/apt/apt.conf.d,state/lists/partial,cache/archives/partial,log,packages}
    # copy: rather than file:, so that the package is fetched, and checked, as over the network.
    echo "deb [signed-by=$trusted] copy:$repo stable main" >"$root/etc/apt/sources.list"
    local options=(-o "Dir::Etc=$root/etc/apt" -o "Dir::State=$root/state"
                   -o Dir::State::status=/var/lib/dpkg/status -o "Dir::Cache=$root/cache"
                   -o "Dir::Log=$root/log" -o Debug::NoLocking=true -o APT::Sandbox::User=root
                   -o APT::Update::Error-Mode=any -o Acquire::Languages=none)
    for architecture in $architectures; do
        options+=(-o "APT::Architectures::=$architecture")
        packages+=("touchpatch:$architecture")
    done
    apt-get "${options[@]}" update 2>&1 || return 1
    (cd "$root/packages" && apt-get "${options[@]}" download "${packages[@]}" 2>&1)
}

# Each key of the keyring on its own, as a machine that knows only that one has it.
. "$(dirname "$0")/lib/gpg-home.sh"
gpg --import "$keyring"
fingerprints=$(gpg --list-keys --with-colons | awk -F: '$1 == "pub" { key = 1 } $1 == "fpr" && key { print $10; key = 0 }')
for fingerprint in $fingerprints; do
    gpg --export "$fingerprint" >"$work/key-$fingerprint.gpg"
done
echo "--- apt, the repository as signed, for $architectures"
if out=$(apt_fetch "$release/apt" "$work/good"); then
    for architecture in $architectures; do
        ls "$work/good/packages/"touchpatch_*_"$architecture".deb >/dev/null 2>&1 ||
            fail "apt fetched no touchpatch for $architecture"
    done
    echo "ok: apt took the signed repository and fetched" $(cd "$work/good/packages" && ls)
else
    echo "$out"
    fail "apt refused the signed repository"
fi
cmp -s "$keyring" "$release/apt/touchpatch-archive-keyring.gpg" ||
    fail "the repository's apt/touchpatch-archive-keyring.gpg is not the release's keyring"

for fingerprint in $fingerprints; do
    echo "--- apt, knowing only the key $fingerprint"
    if out=$(apt_fetch "$release/apt" "$work/only-$fingerprint" "$work/key-$fingerprint.gpg"); then
        echo "ok: taken"
    else
        echo "$out"
        fail "apt refused the repository knowing only $fingerprint"
    fi
done

echo "--- apt, knowing a key that signed none of it"
"$(dirname "$0")/make-test-key.sh" "$work/stranger.asc" >/dev/null 2>&1
gpg --import "$work/stranger.asc"
stranger=$(gpg --list-keys --with-colons | awk -F: '$1 == "fpr" { print $10 }' | grep -vxF "$fingerprints" | head -1)
gpg --export "$stranger" >"$work/stranger.gpg"
if out=$(apt_fetch "$release/apt" "$work/stranger" "$work/stranger.gpg"); then
    fail "apt took a repository that no key it knows signed"
elif grep -E "NO_PUBKEY|is not signed" <<<"$out"; then
    echo "ok: refused"
else
    echo "$out"
    fail "apt refused the repository for another reason than its signature"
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
expect_refused package "$(cd "$release/apt" && ls pool/main/touchpatch_*.deb | head -1)" 2000 \
    "Hash Sum mismatch|Size mismatch"

echo "--- gpgv, SHA256SUMS"
if gpgv --keyring "$keyring" "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>&1; then
    echo "ok: verified"
else
    fail "gpgv does not verify SHA256SUMS"
fi
# gpgv fails on a signature whose key it lacks, so one who knows only one of two keys looks for
# that key's valid signature, as apt does.
for fingerprint in $fingerprints; do
    echo "--- gpgv, SHA256SUMS, knowing only the key $fingerprint"
    status=$(gpgv --status-fd 1 --keyring "$work/key-$fingerprint.gpg" "$release/SHA256SUMS.asc" \
        "$release/SHA256SUMS" 2>/dev/null)
    if grep "^\[GNUPG:\] VALIDSIG $fingerprint " <<<"$status"; then
        echo "ok: verified"
    else
        fail "gpgv finds no valid signature of $fingerprint on SHA256SUMS"
    fi
done
cp "$release/SHA256SUMS" "$work/SHA256SUMS"
change_byte "$work/SHA256SUMS" 0
if gpgv --keyring "$keyring" "$release/SHA256SUMS.asc" "$work/SHA256SUMS" 2>&1; then
    fail "gpgv verified a changed SHA256SUMS"
else
    echo "ok: refused"
fi
[ $failed -eq 0 ] && echo "ok: the signed repository and checksums hold"
exit $failed
