#!/usr/bin/env bash
# Builds everything and runs every test, on a fresh Debian 12 machine as on a developer's: the
# host build and its tests (with memcheck runs of touchpatch-sim), the same suite under the
# address and undefined-behaviour sanitizers, the fuzz targets, the Linux programs and their
# .deb cross-built for arm64 and armhf (their tests under QEMU's user-mode emulator), the 32-bit
# Windows release build with its checks and ZIP, the 64-bit Windows build, both executables
# under Wine (a smoke run with no controller, and whole runs against our simulated DLLs on a
# virtual display), the Linux programs and their .deb, the web page (WebAssembly over WebHID,
# with its module tested under Node), and all of them in the kernel HID lab against uhid devices
# and USB devices that usbhid binds: the Windows ones under Wine's own HID stack, the Linux ones
# through hidraw, the page in Chromium.
# Installs what is missing first (root, or sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

# Each phase's time, and the build folder's size and the disk's free space as it ends (a full disk
# shows as any tool's failure), printed as it ends and again together at the end.
phase_name=""
phase_start=$SECONDS
test_start=$SECONDS
phase_times=""
phase() {
    if [ -n "$phase_name" ]; then
        local took=$((SECONDS - phase_start)) build_size free
        build_size=$(du -sm build 2>/dev/null | cut -f1) || build_size=0
        free=$(df -Pm . | awk 'NR == 2 { print $4 }')
        phase_times+=$(printf '%-28s %5d s  build %6s MiB  free %7s MiB' "$phase_name" "$took" \
            "${build_size:-0}" "$free")$'\n'
        echo "=== phase $phase_name: ${took} s"
    fi
    phase_name=$1
    phase_start=$SECONDS
    [ -z "$phase_name" ] || echo "=== phase $phase_name"
}
summary() {
    phase ""
    printf '=== phase times\n%s%-28s %5d s\n' "$phase_times" total $((SECONDS - test_start))
}
trap 'status=$?; [ $status -eq 0 ] || summary; exit $status' EXIT

phase packages

# The 32-bit Wine runs the i686 build; the Arm builds link the Arm libraries, installed beside the
# machine's own.
for architecture in i386 arm64 armhf; do
    if ! dpkg --print-foreign-architectures | grep -x $architecture >/dev/null; then
        if [ "$(id -u)" -eq 0 ]; then dpkg --add-architecture $architecture; else sudo dpkg --add-architecture $architecture; fi
    fi
done
scripts/install-packages.sh cmake ninja-build g++ libgtest-dev libgmock-dev valgrind \
    clang-14 libclang-rt-14-dev g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 wine64 \
    wine32:i386 xvfb xdotool x11-apps imagemagick qemu-system-x86 linux-image-amd64 \
    busybox-static cpio nlohmann-json3-dev python3 libhidapi-dev lintian dpkg-dev \
    strip-nondeterminism osslsigncode openssl locales python3-xlib diffoscope-minimal emscripten \
    chromium zip apt-utils gnupg gpgv ansible-core python3-apt python3-pytest \
    python3-pytest-timeout python3-pytest-rerunfailures wixl msitools faketime ansible-lint \
    crossbuild-essential-arm64 crossbuild-essential-armhf qemu-user libhidapi-dev:arm64 \
    libhidapi-dev:armhf libgtest-dev:arm64 libgmock-dev:arm64 libgtest-dev:armhf \
    libgmock-dev:armhf libstdc++6:arm64 libstdc++6:armhf

phase host
cmake --preset host
cmake --build --preset host
ctest --preset host
cmake --build --preset host --target package
scripts/check-deb.sh build/host/touchpatch_*_amd64.deb

phase host-asan
cmake --preset host-asan
cmake --build --preset host-asan
ctest --preset host-asan

phase fuzz
# From the seed corpora, the reply parsers and the feature report find their last new feature
# within their first 20 executions (of millions in a minute): ten seconds of each buy as much as a
# minute did. The whole run's coverage is all there at the start (325 edges, none added in a
# minute); its last new feature came 11 and 25 s into two runs of a minute (88 k and 200 k of
# 490 k executions): half a minute of it.
scripts/fuzz.sh "${TOUCHPATCH_FUZZ_SECONDS:-30}" "${TOUCHPATCH_FUZZ_PARSER_SECONDS:-10}"

# The Linux programs and their package for the Arm boards that kiosks run on, cross-built; the
# host tests run under QEMU's user-mode emulator.
for architecture in arm64 armhf; do
    phase linux-$architecture
    cmake --preset linux-$architecture
    cmake --build --preset linux-$architecture
    ctest --preset linux-$architecture
    cmake --build --preset linux-$architecture --target package
    scripts/check-deb.sh build/linux-$architecture/touchpatch_*_$architecture.deb
done

phase windows-i686
cmake --preset windows-i686
cmake --build --preset windows-i686
ctest --preset windows-i686
cmake --build --preset windows-i686 --target package
scripts/check-zip.sh build/windows-i686/touchpatch-*-win32.zip touchpatch.exe touchpatch-cli.exe \
    README.txt SHA256SUMS touchpatch-deploy.cmd touchpatch-detect.ps1 touchpatch-requirement.ps1

phase windows-x86_64
cmake --preset windows-x86_64
cmake --build --preset windows-x86_64
ctest --preset windows-x86_64

phase web
cmake --preset web
cmake --build --preset web
ctest --preset web
cmake --build --preset web --target site-zip

# The release twice, from copies of the source in other places, under another umask, time zone
# and locale: every release file must be the same bytes.
phase reproducible
scripts/check-reproducible.sh

phase kernel-e2e
cmake --preset kernel-e2e
ctest --preset kernel-e2e
summary
