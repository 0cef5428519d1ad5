#!/usr/bin/env bash
# Takes a picture of the message box that a user sees after a 1.0.7 controller was patched: the
# real touchpatch.exe under Wine, against the simulated controller, into docs/message-box.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh cmake ninja-build nlohmann-json3-dev g++-mingw-w64-x86-64-win32 wine64 xvfb xdotool \
    x11-apps imagemagick python3-xlib python3-pytest >&2
cmake --preset windows-x86_64 >/dev/null
cmake --build --preset windows-x86_64
/usr/bin/python3 -B -m pytest scripts/lab/test_wine_e2e.py -p no:cacheprovider -q \
    --exe build/windows-x86_64/touchpatch.exe --dlls build/windows-x86_64/simulated-dlls \
    --run patched --screenshot "$PWD/docs/message-box.png" --basetemp build/windows-x86_64/screenshot
echo "written: docs/message-box.png"
