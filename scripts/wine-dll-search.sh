#!/usr/bin/env bash
# Plants a hid.dll, whose loading leaves a mark, beside each program and runs it from its own
# folder under Wine with the search order that Windows uses for a DLL that is not a known one
# (WINEDLLOVERRIDES=hid=n,b: the program's folder first, then the system folder). The control, a
# program that imports hid.dll as usual, must load the planted one: it shows that the test can
# see the fault. The programs must not, and must still run, on the system's own hid.dll.
# usage: wine-dll-search.sh PLANTED_DLL CONTROL_EXE EXE...
#   EXE: touchpatch.exe (run with no argument) or touchpatch-cli.exe (run as "list")
set -uo pipefail
planted=$1
control=$2
shift 2
case_name=dll-search
. "$(dirname "$0")/lib/wine-run.sh"

wine=$(wine_loader_for "$control") || fail "$control is no i386 or x86-64 PE executable"
require_tools "$wine" "$wineserver"
work=$(mktemp -d)
export WINEPREFIX=$work/prefix
trap '"$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT
DISPLAY= make_prefix "$wine"

# Runs the program $1 with the arguments that follow from a folder of its own beside a planted
# hid.dll; sets status and loaded (yes when the planted DLL left its mark).
run_planted() {
    local program=$1 app
    shift
    app=$work/app-$(basename "$program" .exe)
    mkdir "$app"
    cp "$program" "$app/"
    cp "$planted" "$app/hid.dll"
    (cd "$app" && WINEDLLOVERRIDES="hid=n,b" WINEDEBUG=-all DISPLAY= \
        timeout 60 "$wine" "$(basename "$program")" "$@" >"$app.out" 2>&1)
    status=$?
    # Named as the program imported it: HID.DLL in the 64-bit toolchain's import library.
    loaded=""
    ls "$app" | grep -qix 'hid\.dll\.loaded' && loaded=yes
    echo "$(basename "$program") $*: exit status $status, planted hid.dll loaded: ${loaded:-no}"
}

run_planted "$control"
[ "$loaded" = yes ] || fail "the control did not load the planted hid.dll: the test shows nothing"
for exe in "$@"; do
    case $(basename "$exe") in
    touchpatch.exe) run_planted "$exe"; expected=0 ;;    # no controller: no box, exit 0
    touchpatch-cli.exe) run_planted "$exe" list; expected=4 ;;    # no-controller
    *) fail "unknown program $exe" ;;
    esac
    [ -z "$loaded" ] || fail "$(basename "$exe") loaded the hid.dll planted beside it"
    [ "$status" -eq "$expected" ] || { cat "$work/app-$(basename "$exe" .exe).out"
        fail "$(basename "$exe"): exit status $status, expected $expected"; }
done
echo "ok: the programs load hid.dll from the system folder only"
