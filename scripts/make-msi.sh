#!/usr/bin/env bash
# Builds the Windows Installer package (packaging/windows/touchpatch.wxs) of touchpatch-cli.exe,
# the install command and the users' README with Debian's wixl, the same bytes from the same
# files: wixl takes the package's times from the clock and makes up its package code, so it runs
# under faketime at SOURCE_DATE_EPOCH, the cabinet's files carry that time too, and the package
# code is then set from the files themselves (a package with other files gets another). The
# product code is one per version. Signed with Authenticode when the builder gives a certificate
# (see scripts/lib/authenticode.sh).
# usage: make-msi.sh MSI VERSION SOURCE_DATE_EPOCH PRODUCT_URL CLI_EXE INSTALL_CMD README
set -euo pipefail
[ $# -eq 7 ] || { echo "usage: make-msi.sh MSI VERSION SOURCE_DATE_EPOCH PRODUCT_URL CLI_EXE INSTALL_CMD README" >&2; exit 2; }
msi=$1
version=$2
epoch=$3
url=$4
source_dir=$(cd "$(dirname "$0")/.." && pwd)
. "$source_dir/scripts/lib/authenticode.sh"
for tool in wixl msibuild faketime; do
    command -v $tool >/dev/null || { echo "$tool is missing (Debian packages wixl, msitools, faketime)" >&2; exit 1; }
done
export LC_ALL=C TZ=UTC

stage=$msi.stage
rm -rf "$stage" "$msi"
mkdir -p "$stage"
cp "$5" "$stage/touchpatch-cli.exe"
cp "$6" "$stage/touchpatch-deploy.cmd"
# The deployment systems' scripts, which lie beside the install command.
cp "$(dirname "$6")/touchpatch-detect.ps1" "$(dirname "$6")/touchpatch-requirement.ps1" "$stage/"
cp "$7" "$stage/README.txt"
cp "$source_dir/packaging/windows/touchpatch.wxs" "$stage/"
touch -d "@$epoch" "$stage"/*

# A GUID from the SHA-256 of TEXT, shaped as a name-based one (version 5, RFC 4122 variant).
guid_of() {
    local hex
    hex=$(printf '%s' "$1" | sha256sum | cut -c1-32)
    printf '%s-%s-5%s-%x%s-%s' "${hex:0:8}" "${hex:8:4}" "${hex:13:3}" \
        $(((0x${hex:16:1} & 3) | 8)) "${hex:17:3}" "${hex:20:12}" | tr a-f A-F
}
product_code=$(guid_of "touchpatch product $version")
package_code=$(guid_of "touchpatch package $version $(cd "$stage" && sha256sum -- * | tr '\n' ' ')")
clock=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
(
    cd "$stage"
    faketime -f "$clock" wixl -a x86 -D "ProductVersion=$version" -D "ProductCode=$product_code" \
        -o touchpatch.msi touchpatch.wxs
    faketime -f "$clock" msibuild touchpatch.msi -s touchpatch touchpatch 'Intel;1033' "{$package_code}"
)
if authenticode_wanted; then
    authenticode_sign "$stage/touchpatch.msi" "$msi" "$epoch" "$url"
    echo "release: $(basename "$msi") signed with $(basename "$TOUCHPATCH_SIGN_PKCS12")"
else
    mv "$stage/touchpatch.msi" "$msi"
    echo "release: $(basename "$msi") UNSIGNED (no TOUCHPATCH_SIGN_PKCS12 given)"
fi
rm -rf "$stage"
