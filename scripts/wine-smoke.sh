#!/usr/bin/env bash
# Runs touchpatch.exe (i686 or x86-64) under Wine, in a throw-away prefix, on a machine with no
# touch controller: it must exit 0 without showing a message box, well within a minute.
# usage: wine-smoke.sh EXE
set -uo pipefail
exe=$1
case_name=smoke
. "$(dirname "$0")/lib/wine-run.sh"
wine=$(wine_loader_for "$exe") || fail "$exe is no i386 or x86-64 PE executable"
require_tools "$wine" "$wineserver"

export WINEPREFIX
WINEPREFIX=$(mktemp -d)
log=$(mktemp)
cleanup() { "$wineserver" -k 2>/dev/null; rm -rf "$WINEPREFIX" "$log"; }
trap cleanup EXIT

# The prefix is made first, so that its own set-up dialogs are not taken for the program's.
DISPLAY= make_prefix "$wine"

# With no display a message box still goes through the dialog code, which says so.
start=$(date +%s%N)
WINEDEBUG=-all,+dialog DISPLAY= timeout 60 "$wine" "$exe" >"$log" 2>&1
status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "exit status $status after ${elapsed_ms} ms"
grep -q 'message box font' "$log" && fail "a message box was shown"
[ $status -eq 0 ] || { tail -20 "$log"; fail "exit status $status"; }
[ $elapsed_ms -lt 30000 ] || fail "took ${elapsed_ms} ms"
echo "ok: no message box, exit status 0"
