#!/usr/bin/env bash
# Signs the release executables of a Windows build, and its Windows Installer package where it
# makes one, the way a builder with a certificate would, with a throwaway CA and code-signing
# certificate made here, and checks the signatures: verification against the CA passes; one
# flipped byte makes it fail; removing an executable's signature gives back the unsigned build's
# bytes exactly; signing again gives the same bytes; and the password never appears on
# osslsigncode's command line. Leaves the signed files in OUTDIR.
# usage: check-signing.sh BUILD_DIR OUTDIR
set -uo pipefail
build=$(cd "$1" && pwd)
outdir=$2
here=$(cd "$(dirname "$0")" && pwd)
failed=0
fail() { echo "FAIL: $*"; failed=1; }
for tool in openssl osslsigncode; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is missing (Debian package $tool)"; exit 1; }
done

rm -rf "$outdir"
mkdir -p "$outdir/pki"
pki=$outdir/pki
password=$(openssl rand -hex 16)
printf '%s' "$password" >"$pki/password"
(
    set -e
    cd "$pki"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
        -subj "/CN=touchpatch throwaway test CA" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
        -subj "/CN=touchpatch throwaway code signing"
    printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
        extendedKeyUsage=codeSigning >signer.ext
    openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
        -extfile signer.ext -out signer.pem
    openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem \
        -passout "file:password" -out signer.p12
) >"$pki/openssl.log" 2>&1 || { cat "$pki/openssl.log"; echo "FAIL: cannot make the certificates"; exit 1; }

# osslsigncode behind a shim that keeps every command line it was given.
mkdir -p "$outdir/shim"
real=$(command -v osslsigncode)
printf '#!/bin/sh\necho "$*" >>"%s"\nexec "%s" "$@"\n' "$outdir/shim/command-lines" "$real" \
    >"$outdir/shim/osslsigncode"
chmod +x "$outdir/shim/osslsigncode"

exes=("$build/touchpatch.exe" "$build/touchpatch-cli.exe")
epoch=$(git -C "$here/.." log -1 --format=%ct 2>/dev/null || date +%s)
sign() {
    PATH=$outdir/shim:$PATH TOUCHPATCH_SIGN_PKCS12=$pki/signer.p12 \
        TOUCHPATCH_SIGN_PASSWORD_FILE=$pki/password \
        "$here/stage-windows-release.sh" "$1" "$epoch" https://touchpatch.example/ "${exes[@]}"
}
# A copy of the signed file NAME with the byte in the middle of UNSIGNED's length flipped must
# fail verification.
# usage: expect_flip_refused NAME SIGNED UNSIGNED
expect_flip_refused() {
    local name=$1 signed=$2 offset byte
    offset=$(($(stat -c %s "$3") / 2))
    byte=$(od -An -tu1 -j "$offset" -N1 "$signed" | tr -d ' ')
    cp "$signed" "$outdir/flipped-$name"
    printf "$(printf '\\%03o' $(((byte ^ 1) & 255)))" |
        dd of="$outdir/flipped-$name" bs=1 seek="$offset" conv=notrunc status=none
    if osslsigncode verify -CAfile "$pki/ca.pem" -in "$outdir/flipped-$name" >"$outdir/flipped-$name.verify" 2>&1; then
        fail "$name: verification passes with byte $offset flipped"
    else
        echo "  one flipped byte (offset $offset): $(grep -m1 -E 'MISMATCH|[Ff]ailed' "$outdir/flipped-$name.verify")"
    fi
}

sign "$outdir/signed" || { echo "FAIL: signing failed"; exit 1; }
sign "$outdir/signed-again" >/dev/null || fail "signing again failed"
grep -qF -- "$password" "$outdir/shim/command-lines" && fail "the password was on osslsigncode's command line"

for exe in "${exes[@]}"; do
    name=$(basename "$exe")
    signed=$outdir/signed/$name
    echo "--- $name"
    osslsigncode verify -CAfile "$pki/ca.pem" -in "$signed" >"$outdir/$name.verify" 2>&1 ||
        fail "$name: the signature does not verify"
    grep -E 'Message digest algorithm|Signature verification|Signer #0|Subject:|Signing time|URL|Description' \
        "$outdir/$name.verify" | sed 's/^/  | /'

    expect_flip_refused "$name" "$signed" "$exe"

    osslsigncode remove-signature -in "$signed" -out "$outdir/unsigned-$name" >/dev/null 2>&1 ||
        fail "$name: cannot remove the signature"
    cmp -s "$outdir/unsigned-$name" "$exe" && echo "  signature removed: the unsigned build's bytes" ||
        fail "$name: removing the signature does not give back the unsigned build's bytes"
    cmp -s "$signed" "$outdir/signed-again/$name" && echo "  signed twice: the same bytes" ||
        fail "$name: two signings differ"
done
cmp -s "$outdir/signed/SHA256SUMS" <(cd "$outdir/signed" && sha256sum touchpatch.exe touchpatch-cli.exe) ||
    fail "SHA256SUMS does not match the signed executables"

# The Windows Installer package, where the build makes one: signed as it is made, of the signed
# touchpatch-cli.exe.
msi=$(cd "$build" && ls touchpatch-*-win32.msi 2>/dev/null | head -1)
if [ -n "$msi" ]; then
    version=${msi#touchpatch-}
    version=${version%-win32.msi}
    make_msi() {
        mkdir -p "$1"
        PATH=$outdir/shim:$PATH TOUCHPATCH_SIGN_PKCS12=$pki/signer.p12 \
            TOUCHPATCH_SIGN_PASSWORD_FILE=$pki/password \
            "$here/make-msi.sh" "$1/$msi" "$version" "$epoch" https://touchpatch.example/ \
            "$outdir/signed/touchpatch-cli.exe" "$here/../deploy/windows/touchpatch-deploy.cmd" \
            "$here/../docs/USER-README.txt"
    }
    echo "--- $msi"
    make_msi "$outdir/signed" >/dev/null || fail "making the signed $msi failed"
    make_msi "$outdir/signed-again" >/dev/null || fail "making the signed $msi again failed"
    grep -qF -- "$password" "$outdir/shim/command-lines" && fail "the password was on osslsigncode's command line"
    osslsigncode verify -CAfile "$pki/ca.pem" -in "$outdir/signed/$msi" >"$outdir/$msi.verify" 2>&1 ||
        fail "$msi: the signature does not verify"
    grep -E 'Signature verification|Signer #0|Subject:|Signing time' "$outdir/$msi.verify" | sed 's/^/  | /'
    expect_flip_refused "$msi" "$outdir/signed/$msi" "$build/$msi"
    cmp -s "$outdir/signed/$msi" "$outdir/signed-again/$msi" && echo "  signed twice: the same bytes" ||
        fail "$msi: two signings differ"
fi
[ $failed -eq 0 ] && echo "ok: both executables${msi:+ and the package} signed and verified"
exit $failed
