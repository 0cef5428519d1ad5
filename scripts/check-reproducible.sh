#!/usr/bin/env bash
# Builds the release twice from copies of this source, and fails unless every release file is the
# same bytes in both. The builds differ as two builders' would: in folder (and depth), file system
# (the second on tmpfs where /dev/shm is one), umask (022, 002), time zone (UTC, UTC+13:45), locale
# (C.UTF-8, fr_FR.UTF-8), the time they run, and the second signs its apt repository and
# SHA256SUMS with two throwaway OpenPGP keys, as while a key is being replaced. Checks the two
# touchpatch.exe, the two touchpatch-cli.exe, the ZIP, the MSI, touchpatch.wasm, the .debs of
# every architecture, the web page's ZIP, the Ansible ZIP, the apt repository's files and
# SHA256SUMS, and prints their SHA256 from each build. On a difference, diffoscope (if installed)
# explains it. Then checks the second's signatures as apt and gpgv meet them
# (scripts/check-apt-repo.sh).
# usage: check-reproducible.sh [WORKDIR]   (default: build/reproducible)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$source_dir/build/reproducible}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# fr_FR.UTF-8 from the locales package's sources, in a folder of our own (no root needed).
locales=$work/locales
mkdir -p "$locales"
localedef -i fr_FR -f UTF-8 "$locales/fr_FR.UTF-8" 2>/dev/null || true
[ -d "$locales/fr_FR.UTF-8" ] || { echo "FAIL: cannot make the fr_FR.UTF-8 locale (Debian package locales)"; exit 1; }

# The same tree, .git included, so that both builds name the same commit.
copy_source() {
    mkdir -p "$1"
    tar -C "$source_dir" --exclude=./build --exclude=./out -cf - . | tar -C "$1" -xf -
}

# NAME BASE FOLDER UMASK TZ LOCALE: the source in BASE/FOLDER, its release in BASE/NAME-release.
build() {
    local name=$1 base=$2 source=$2/$3
    copy_source "$source"
    echo "--- build $name in $source (umask $4, TZ=$5, LC_ALL=$6)"
    (
        umask "$4"
        export TZ=$5 LC_ALL=$6 LOCPATH=$locales
        "$source/scripts/release.sh" "$base/$name-release"
    ) >"$work/$name.log" 2>&1 || { tail -30 "$work/$name.log"; echo "FAIL: build $name"; exit 1; }
}

# Directory sizes, which packagers may count, differ between file systems.
other=$work/b
if [ -w /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" != "$(stat -f -c %T "$work")" ]; then
    other=$(mktemp -d /dev/shm/touchpatch-repro.XXXXXX)
    trap 'rm -rf "$other"' EXIT
fi
scripts=$source_dir/scripts
"$scripts/make-test-key.sh" "$work/signing-key.asc"
"$scripts/make-test-key.sh" "$work/next-signing-key.asc"
build a "$work" a/touchpatch 022 UTC C.UTF-8
TOUCHPATCH_SIGN_OPENPGP_KEY=$work/signing-key.asc:$work/next-signing-key.asc \
    build b "$other" b/elsewhere/deeper/src 002 Pacific/Chatham fr_FR.UTF-8
[ "$other" = "$work" ] || ln -sfn "$other/b-release" "$work/b-release"

files=(build/windows-i686/touchpatch.exe build/windows-i686/touchpatch-cli.exe
       build/windows-x86_64/touchpatch.exe build/windows-x86_64/touchpatch-cli.exe
       "$(cd "$work/a-release" && ls touchpatch-*-win32.zip)"
       "$(cd "$work/a-release" && ls touchpatch-*-win32.msi)"
       build/web/site/touchpatch.wasm
       $(cd "$work/a-release" && ls touchpatch_*.deb)
       "$(cd "$work/a-release" && ls touchpatch-*-web.zip)"
       "$(cd "$work/a-release" && ls touchpatch-fleet-*.tar.gz)"
       apt/dists/stable/Release
       $(cd "$work/a-release" && ls apt/dists/stable/main/binary-*/Packages.gz apt/pool/main/*.deb)
       SHA256SUMS)
failed=0
printf '%-40s %-64s %s\n' file "SHA256 (build a)" "build b"
for file in "${files[@]}"; do
    a=$(sha256sum <"$work/a-release/$file" | cut -d' ' -f1)
    b=$(sha256sum <"$work/b-release/$file" | cut -d' ' -f1)
    if [ "$a" = "$b" ]; then
        printf '%-40s %s same\n' "$file" "$a"
    else
        printf '%-40s %s %s DIFFERENT\n' "$file" "$a" "$b"
        failed=1
        if command -v diffoscope >/dev/null; then
            diffoscope "$work/a-release/$file" "$work/b-release/$file" | head -60 || true
        fi
    fi
done
[ $failed -eq 0 ] || { echo "FAIL: the two builds differ"; exit 1; }
echo "ok: both builds gave the same bytes"
[ ! -e "$work/a-release/SHA256SUMS.asc" ] || { echo "FAIL: the release without a key is signed"; exit 1; }
"$scripts/check-apt-repo.sh" "$work/b-release" "$work/apt-check"
