#!/usr/bin/env bash
# Runs the real touchpatch.exe (i686 or x86-64) under Wine against the simulated touch controller
# of our own hid.dll and setupapi.dll, in a fresh prefix on its own Xvfb display, and checks one
# whole run: the frames that crossed the bus, the message box (caption, text, that it is the only
# window shown), and the exit status once the box is closed with Enter.
# usage: wine-e2e.sh EXE DLL_DIR CASE [SCREENSHOT.png]
#   CASE: a scenario of tests/scenarios.json, whose devices the simulated DLLs lay out
set -uo pipefail
exe=$1
dlls=$2
case_name=$3
screenshot=${4:-}
. "$(dirname "$0")/lib/wine-run.sh"

scenario=$(/usr/bin/python3 "$(dirname "$0")/lab/table.py" shell "$case_name" touchpatch) ||
    fail "unknown case $case_name"
eval "$scenario"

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
install_simulated_dlls "$wine" "$dlls"

mkdir "$work/app"
cp "$exe" "$work/app/"
trace=$work/trace.txt
TOUCHPATCH_SIMBUS=$options \
    TOUCHPATCH_SIMTRACE="Z:${trace//\//\\}" WINEDEBUG=-all,+relay \
    timeout 120 "$wine" "$work/app/$(basename "$exe")" >"$work/wine.log" 2>&1 &
program=$!

watch_program "$program" 60 "$screenshot"
[ -z "$still_running" ] || fail "still running after a minute (shown:$shown)"
wait "$program"
status=$?
program=""

# The simulated bus writes its trace as soon as the program loads it.
[ -f "$trace" ] || { grep -v ':Call \|:Ret ' "$work/wine.log" | tail -20
    fail "no trace: the simulated hid.dll was never loaded (exit status $status)"; }
sent=$(trace_frames "$trace")
check_run "$work/wine.log"
