# Shared by the scripts that run the real touchpatch.exe under Wine and judge one run: a display
# of its own, a prefix that relays MessageBoxA, the watch over the screen while the program runs,
# the frames read back from a feature report trace, and the checks on the outcome.
# Source it; it sets and reads the variables named in each function's comment.

wineserver=/usr/lib/wine/wineserver

fail() {
    echo "FAIL (${case_name:-run}): $*"
    exit 1
}

# The Wine loader for a PE executable's architecture: wine for i386, wine64 for x86-64.
wine_loader_for() {
    local offset machine
    offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    machine=$(od -An -tx2 -j$((offset + 4)) -N2 "$1" | tr -d ' ')
    case $machine in
    014c) echo /usr/lib/wine/wine ;;
    8664) echo /usr/lib/wine/wine64 ;;
    *) return 1 ;;
    esac
}

require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null ||
            fail "$tool is missing (Debian packages wine64, wine32:i386, xvfb, xdotool)"
    done
}

# For the console programs' runs, with no display: a work folder (removed on exit) with a fresh
# prefix whose system folder holds the simulated hid.dll and setupapi.dll of the folder $2, and
# the executable $1 in its app folder with any further files named. Sets: wine, work, WINEPREFIX,
# trace.
start_console_prefix() {
    local exe=$1 dlls=$2
    shift 2
    wine=$(wine_loader_for "$exe") || fail "$exe is no i386 or x86-64 PE executable"
    require_tools "$wine" "$wineserver" python3
    work=$(mktemp -d)
    export WINEPREFIX=$work/prefix
    trap '"$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT
    DISPLAY= make_prefix "$wine"
    install_simulated_dlls "$wine" "$dlls"
    mkdir "$work/app"
    cp "$exe" "$@" "$work/app/"
    trace=$work/trace.txt
}

# The system folder of the prefix in WINEPREFIX for the loader $1's programs: a 32-bit program's
# System32 is SysWOW64 in a 64-bit prefix.
system_folder_for() {
    if [ "$(basename "$1")" = wine ] && [ -d "$WINEPREFIX/drive_c/windows/syswow64" ]; then
        echo "$WINEPREFIX/drive_c/windows/syswow64"
    else
        echo "$WINEPREFIX/drive_c/windows/system32"
    fi
}

# Puts the simulated hid.dll and setupapi.dll of the folder $2 in the system folder of the prefix
# in WINEPREFIX for the loader $1, where the programs load them from, as Windows' own (the
# prefix's load order, set by make_prefix, takes them for our programs alone).
install_simulated_dlls() {
    local system dll
    system=$(system_folder_for "$1")
    for dll in hid.dll setupapi.dll; do
        cp "$2/$dll" "$system/$dll" && cmp -s "$2/$dll" "$system/$dll" ||
            fail "cannot install the simulated $dll"
    done
}

# Starts an Xvfb display of its own (it picks a free number and reports it) and exports DISPLAY.
# Sets: xvfb (its pid). Needs: work.
start_display() {
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    xvfb=$!
    local _
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    export DISPLAY=:$(cat "$work/display")
}

# The load order for the simulated hid.dll and setupapi.dll, wherever a run installs them in the
# system folder: native first for touchpatch.exe and touchpatch-cli.exe alone (Wine's own, when
# the folder holds Wine's), and Wine's builtin ones for every other program.
set_simulated_dll_order() {
    local program
    {
        printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n'
        printf '"%s"="builtin"\r\n' hid setupapi
        for program in touchpatch.exe touchpatch-cli.exe; do
            printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s\\DllOverrides]\r\n' \
                "$program"
            printf '"%s"="native,builtin"\r\n' hid setupapi
        done
    } >"$WINEPREFIX/drive_c/simulated-dlls.reg"
    WINEDEBUG=-all DISPLAY= timeout 120 "$1" regedit /S 'C:\simulated-dlls.reg' \
        >/dev/null 2>&1 || fail "cannot set the simulated DLLs' load order"
    rm -f "$WINEPREFIX/drive_c/simulated-dlls.reg"
}

# Makes the prefix in WINEPREFIX with the loader $1, and sets it to relay the calls that the judge
# reads (MessageBoxA, whose arguments show the box's text, the DLL search and the machine's lock)
# and to take the simulated DLLs where a run installs them. Further "KEY NAME TYPE DATA" registry
# values may follow.
# No .NET or HTML engine: the prefix must never stop to offer downloading one.
# When TOUCHPATCH_WINE_TEMPLATE names a folder holding such a prefix made with the same loader
# (scripts/wine-prefix-template.sh), the prefix is a copy of it: seconds instead of a wineboot.
make_prefix() {
    local wine=$1 template=${TOUCHPATCH_WINE_TEMPLATE:-}/$(basename "$1")
    shift
    # Wine makes its server's folder in TMPDIR (where there is no /run/user of ours) and never
    # removes it: the prefix's own, so that it goes with the prefix.
    export TMPDIR=$WINEPREFIX/.tmp
    mkdir -p "$TMPDIR"
    if [ -n "${TOUCHPATCH_WINE_TEMPLATE:-}" ] && [ -f "$template/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        cp -a "$template/." "$WINEPREFIX/" || fail "cannot copy the prefix $template"
    else
        WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all timeout 300 "$wine" wineboot -i \
            >/dev/null 2>&1 || fail "wineboot failed"
        WINEDEBUG=-all timeout 120 "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude \
            /d "$(/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../lab/judge.py" relay-include)" \
            /f >/dev/null 2>&1 || fail "cannot set RelayInclude"
        set_simulated_dll_order "$wine"
    fi
    while [ $# -ge 4 ]; do
        WINEDEBUG=-all timeout 120 "$wine" reg add "$1" /v "$2" /t "$3" /d "$4" /f \
            >/dev/null 2>&1 || fail "cannot set $1\\$2"
        shift 4
    done
    timeout 120 "$wineserver" -w
}

# Watches the screen while the process $1 runs, for at most $2 seconds: every window shown, and
# the box closed with Enter. A screenshot of the box goes to $3 when given.
# Sets: shown (" [name] [name]..."), closed (yes or empty), still_running (yes or empty).
watch_program() {
    local program=$1 limit=$2 screenshot=${3:-} report line
    [ -z "$screenshot" ] || { command -v xwd >/dev/null && command -v convert >/dev/null; } ||
        fail "xwd or convert is missing (Debian packages x11-apps, imagemagick)"
    /usr/bin/python3 -c 'import Xlib' 2>/dev/null || fail "python3-xlib is missing (Debian package python3-xlib)"
    report=$(/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../lab/windows.py" watch "$program" "$limit" \
        "$screenshot") || fail "watching the screen failed"
    shown=""
    closed=""
    still_running=""
    while IFS= read -r line; do
        case $line in
        "shown "*) shown="$shown [${line#shown }]" ;;
        closed) closed=yes ;;
        still-running) still_running=yes ;;
        esac
    done <<<"$report"
}

# The frames written in a feature report trace, without their SOH and CR: "OI SP3B00C8 ...".
trace_frames() {
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../lab/trace.py" frames "$1"
}

# Compares the frames seen (sent) with those expected (frames).
check_frames() {
    echo "frames sent: ${sent:-none}"
    [ "$sent" = "$frames" ] || fail "frames sent were '$sent', expected '$frames'"
}

# Judges a finished run, as the kernel HID lab judges one. Needs: frames and box (expected), sent
# (frames seen), the Wine log $1 with the relay of MessageBoxA, shown, closed, status.
check_run() {
    local names=() name
    check_frames
    while IFS= read -r name; do [ -n "$name" ] && names+=("$name"); done \
        <<<"$(sed 's/^ \[//; s/\] \[/\n/g; s/\]$//' <<<"$shown")"
    case_name=$case_name /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../lab/judge.py" box \
        "$1" "$box" "$status" "$closed" "${names[@]}" || exit 1
}
