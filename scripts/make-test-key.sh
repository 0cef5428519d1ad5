#!/usr/bin/env bash
# Makes a throwaway OpenPGP signing key, with no passphrase, for the tests of signed releases:
# its armored secret key goes to KEY_FILE. Its keyring is made and removed here.
# usage: make-test-key.sh KEY_FILE
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: make-test-key.sh KEY_FILE" >&2; exit 2; }
. "$(dirname "$0")/lib/gpg-home.sh"
gpg --quick-generate-key "touchpatch test signing key (throwaway) <test@touchpatch.invalid>" \
    ed25519 sign 1d
gpg --armor --export-secret-keys >"$1"
