# Sourced by the scripts that use OpenPGP keys: a keyring of their own in a fresh folder, never the
# caller's, removed on exit with its agent and the agent's socket folder; and gpg run without
# asking anything (the keys have no passphrase, or it is not needed).
# A short path: gpg-agent's socket lives in the keyring's folder, and socket paths are short.
export GNUPGHOME=$(mktemp -d /tmp/touchpatch-gpg.XXXXXX)
remove_gpg_home() {
    gpgconf --kill gpg-agent 2>/dev/null || true
    gpgconf --remove-socketdir 2>/dev/null || true
    rm -rf "$GNUPGHOME"
}
trap remove_gpg_home EXIT
gpg() { command gpg --batch --quiet --no-tty --pinentry-mode loopback --passphrase '' "$@"; }
