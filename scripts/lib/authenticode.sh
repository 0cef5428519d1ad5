# Sourced by the scripts that put Windows files into the release: Authenticode signing with the
# builder's code-signing certificate, from the environment:
#   TOUCHPATCH_SIGN_PKCS12          the certificate and its key, as a PKCS#12 file
#   TOUCHPATCH_SIGN_PASSWORD_FILE   a file holding its password (never on a command line)
#   TOUCHPATCH_SIGN_TIMESTAMP_URL   optional: an RFC 3161 timestamp server; a timestamp makes the
#                                   signed files differ from build to build

# Whether the builder gave a certificate.
authenticode_wanted() {
    [ -n "${TOUCHPATCH_SIGN_PKCS12:-}" ]
}

# Signs IN (an executable or a Windows Installer package) into OUT, with SOURCE_DATE_EPOCH as the
# signing time, so that a signed build is as reproducible as an unsigned one, and PRODUCT_URL as
# the product's address.
# usage: authenticode_sign IN OUT SOURCE_DATE_EPOCH PRODUCT_URL
authenticode_sign() {
    local in=$1 out=$2 epoch=$3 url=$4 timestamp=()
    [ -r "$TOUCHPATCH_SIGN_PKCS12" ] || { echo "cannot read TOUCHPATCH_SIGN_PKCS12 $TOUCHPATCH_SIGN_PKCS12" >&2; return 1; }
    [ -r "${TOUCHPATCH_SIGN_PASSWORD_FILE:-}" ] ||
        { echo "TOUCHPATCH_SIGN_PASSWORD_FILE must name a readable file with the password" >&2; return 1; }
    command -v osslsigncode >/dev/null || { echo "osslsigncode is missing (Debian package osslsigncode)" >&2; return 1; }
    [ -z "${TOUCHPATCH_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$TOUCHPATCH_SIGN_TIMESTAMP_URL")
    rm -f "$out"
    osslsigncode sign -pkcs12 "$TOUCHPATCH_SIGN_PKCS12" -readpass "$TOUCHPATCH_SIGN_PASSWORD_FILE" \
        -h sha256 -n touchpatch -i "$url" -time "$epoch" "${timestamp[@]}" \
        -in "$in" -out "$out" >"$out.sign.log" 2>&1 ||
        { cat "$out.sign.log" >&2; rm -f "$out" "$out.sign.log"; return 1; }
    rm -f "$out.sign.log"
}
