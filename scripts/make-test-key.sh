#!/usr/bin/env bash
# Makes a throwaway OpenPGP signing key, with no passphrase, for the tests of signed releases:
# its armored secret key goes to KEY_FILE. Its keyring is made and removed here.
# usage: make-test-key.sh KEY_FILE
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: make-test-key.sh KEY_FILE" >&2; exit 2; }
export GNUPGHOME=$(mktemp -d /tmp/touchpatch-gpg.XXXXXX)
cleanup() {
    gpgconf --kill gpg-agent 2>/dev/null || true
    gpgconf --remove-socketdir 2>/dev/null || true
    rm -rf "$GNUPGHOME"
}
trap cleanup EXIT
gpg() { command gpg --batch --quiet --no-tty --pinentry-mode loopback --passphrase '' "$@"; }
gpg --quick-generate-key "touchpatch test signing key (throwaway) <test@touchpatch.invalid>" \
    ed25519 sign 1d
gpg --armor --export-secret-keys >"$1"
