#!/usr/bin/env bash
# Makes, once, the Wine prefix that the Wine runs of a Windows build copy instead of each booting
# one of their own: DIR/<loader>, for the loader of EXE's architecture.
# usage: wine-prefix-template.sh DIR EXE
set -uo pipefail
case_name=prefix-template
. "$(dirname "$0")/lib/wine-run.sh"
wine=$(wine_loader_for "$2") || fail "$2 is no i386 or x86-64 PE executable"
require_tools "$wine" "$wineserver"
export WINEPREFIX=$1/$(basename "$wine")
rm -rf "$WINEPREFIX"
mkdir -p "$1"
started=$SECONDS
TOUCHPATCH_WINE_TEMPLATE="" DISPLAY= make_prefix "$wine"
echo "ok: the prefix $WINEPREFIX, made in $((SECONDS - started)) s"
