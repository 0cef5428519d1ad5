#!/usr/bin/env bash
# Runs the real touchpatch.exe (i686 or x86-64) under Wine against the simulated touch controller
# of our own hid.dll and setupapi.dll, in a fresh prefix on its own Xvfb display, and checks one
# whole run: the frames that crossed the bus, the message box (caption, text, that it is the only
# window shown), and the exit status once the box is closed with Enter.
# usage: wine-e2e.sh EXE DLL_DIR CASE [SCREENSHOT.png]
#   CASE: patched | no-patch-needed | parameter-refused | no-controller
set -uo pipefail
exe=$1
dlls=$2
case_name=$3
screenshot=${4:-}
. "$(dirname "$0")/lib/wine-run.sh"

success="Success to patch touch parameters."
case $case_name in
patched)
    simbus="--version 1.0.7 --decoys 3"
    box=$success
    frames="OI SP3B00C8 SP3C0078 SP3E0100 PL" ;;
no-patch-needed)
    simbus="--version 1.0.6"
    box=$success
    frames="OI" ;;
parameter-refused)
    simbus="--version 1.0.8 --refuse-parameter 3C"
    box="Patch error."
    frames="OI SP3B00C8 SP3C0078 SP3C0078 SP3C0078 SP3C0078" ;;
no-controller)
    simbus="--no-controller --decoys 4"
    box=""
    frames="" ;;
*) fail "unknown case $case_name" ;;
esac

wine=$(wine_loader_for "$exe") || fail "$exe is no i386 or x86-64 PE executable"
require_tools "$wine" "$wineserver" Xvfb xdotool

work=$(mktemp -d)
export WINEPREFIX=$work/prefix
program=""
xvfb=""
cleanup() {
    [ -n "$program" ] && kill "$program" 2>/dev/null
    "$wineserver" -k 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

start_display
# The prefix is made first, so that its own set-up windows are not taken for the program's.
make_prefix "$wine"

mkdir "$work/app"
cp "$exe" "$dlls/hid.dll" "$dlls/setupapi.dll" "$work/app/"
trace=$work/trace.txt
WINEDLLOVERRIDES="hid,setupapi=n,b" TOUCHPATCH_SIMBUS=$simbus \
    TOUCHPATCH_SIMTRACE="Z:${trace//\//\\}" WINEDEBUG=-all,+relay \
    timeout 120 "$wine" "$work/app/$(basename "$exe")" >"$work/wine.log" 2>&1 &
program=$!

watch_program "$program" 60 "$screenshot"
[ -z "$still_running" ] || fail "still running after a minute (shown:$shown)"
wait "$program"
status=$?
program=""

sent=$(trace_frames "$trace")
check_run "$work/wine.log"
