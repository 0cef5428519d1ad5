#!/usr/bin/env bash
# The kernel-e2e tier: the real touchpatch.exe, i686 and x86-64, under Wine's own setupapi, hid,
# hidclass and winebus (no DLL override), against the simulated controller behind uhid devices on
# a real Linux kernel, in the kernel HID lab (scripts/kernel-lab.sh). One guest boot runs every
# scenario for every program, each in a Wine session of its own started after its devices exist.
#
# usage:
#   kernel-e2e.sh run RESULTS UHID_TOOL EXE... [-- SCENARIO...]
#       makes a fresh Wine prefix in RESULTS, boots the guest and runs the scenarios (default:
#       all) for each EXE; each run leaves RESULTS/<arch>.<scenario>.log and .result
#   kernel-e2e.sh check RESULTS ARCH SCENARIO
#       prints one run's log and exits 0 only when it passed
#   kernel-e2e.sh list
#       the scenarios
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/wine-run.sh"

success="Success to patch touch parameters."
scenarios="patched combined-digitizer no-patch-needed parameter-refused no-controller
behind-decoys unplugged read-errors stalled"

# Sets: options (touchpatch-uhid's), box, frames, and limit (seconds the run may take).
scenario() {
    limit=120
    case $1 in
    patched)
        options="--version 1.0.7"
        box=$success
        frames="OI SP3B00C8 SP3C0078 SP3E0100 PL" ;;
    combined-digitizer)
        # Wine's hidraw bus presents the device as one interface with the digitizer's usage page,
        # so the vendor collection is out of reach and the program finds no controller.
        options="--version 1.0.7 --combined-digitizer"
        box=""
        frames="" ;;
    no-patch-needed)
        options="--version 1.0.6"
        box=$success
        frames="OI" ;;
    parameter-refused)
        options="--version 1.0.8 --refuse-parameter 3C"
        box="Patch error."
        frames="OI SP3B00C8 SP3C0078 SP3C0078 SP3C0078 SP3C0078" ;;
    no-controller)
        options="--no-controller --decoys 4"
        box=""
        frames="" ;;
    behind-decoys)
        # Eight decoys: other devices, the swapped identifier pairs with the vendor usage page,
        # and collections with the controller's own identifiers and other usage pages.
        options="--ids 1BFD:1688 --version 1.0.5 --decoys 8"
        box=$success
        frames="OI SP3B00C8 SP3C0078 SP3E0100 PL" ;;
    unplugged)
        # Unplugged right after taking the second parameter, before its acknowledgement is read:
        # that frame is the last to reach the device.
        options="--vanish-after 3"
        box="Patch error."
        frames="OI SP3B00C8 SP3C0078" ;;
    read-errors)
        options="--read-errors"
        box=""
        frames="OI OI OI OI" ;;
    stalled)
        # Nothing is answered: each request ends with the kernel's own timeout.
        options="--stall"
        box=""
        frames=""
        limit=600 ;;
    *) return 1 ;;
    esac
}

arch_of() {
    case $(wine_loader_for "$1") in
    */wine) echo i686 ;;
    */wine64) echo x86_64 ;;
    *) return 1 ;;
    esac
}

# One scenario for one program, inside the guest. Writes its log to stdout.
run_scenario() {
    local exe=$1 uhid_tool=$2 results=$3 wine arch started ended
    uhid=""
    case_name=$4
    scenario "$case_name" || fail "unknown scenario $case_name"
    wine=$(wine_loader_for "$exe") || fail "$exe is no i386 or x86-64 PE executable"
    arch=$(arch_of "$exe")
    work=$(mktemp -d)
    program=""
    xvfb=""
    cleanup_scenario() {
        [ -n "$program" ] && kill "$program" 2>/dev/null
        "$wineserver" -k 2>/dev/null
        [ -n "$uhid" ] && kill "$uhid" 2>/dev/null && wait "$uhid"
        [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    }
    trap cleanup_scenario EXIT

    trace=$results/$arch.$case_name.trace
    "$uhid_tool" $options --trace "$trace" --ready "$work/ready" >"$work/uhid.log" 2>&1 &
    uhid=$!
    local _
    for _ in $(seq 300); do
        [ -s "$work/ready" ] || ! kill -0 "$uhid" 2>/dev/null && break
        sleep 0.1
    done
    [ -s "$work/ready" ] || fail "the uhid devices did not come up: $(cat "$work/uhid.log")"
    echo "devices (serial, node, trace path):"
    sed 's/^/  /' "$work/ready"

    start_display
    # The session starts after the devices exist: Wine sees no hotplug without udevd.
    started=$(date +%s%N)
    WINEDEBUG=-all timeout 300 "$wine" wineboot >/dev/null 2>&1 || fail "the Wine session did not start"
    echo "Wine session up in $((($(date +%s%N) - started) / 1000000)) ms"

    started=$(date +%s%N)
    WINEDEBUG=-all,+relay timeout $((limit + 60)) "$wine" "$exe" >"$work/wine.log" 2>&1 &
    program=$!
    watch_program "$program" "$limit"
    [ -z "$still_running" ] || fail "still running after $limit s (shown:$shown)"
    wait "$program"
    status=$?
    program=""
    ended=$(date +%s%N)
    echo "program ran $((($ended - started) / 1000000)) ms (box time included)"

    "$wineserver" -k 2>/dev/null
    kill "$uhid" 2>/dev/null
    wait "$uhid"
    uhid_status=$?
    uhid=""
    echo "device trace:"
    sed 's/^/  /' "$trace"
    [ $uhid_status -eq 0 ] || fail "touchpatch-uhid ended with status $uhid_status: $(cat "$work/uhid.log")"
    grep -q ' end clean$' "$trace" || fail "the device trace does not end clean"
    local controller decoy_writes
    controller=$(awk '$4 == "controller" {print $3}' "$work/ready")
    decoy_writes=$(awk -v controller="$controller" '$2 == "write" && $NF != controller' "$trace")
    [ -z "$decoy_writes" ] || fail "written to a decoy: $decoy_writes"
    sent=$(trace_frames "$trace")
    check_run "$work/wine.log"
}

# Inside the guest: every scenario for every program, each in a subshell of its own.
guest() {
    local results=$1 uhid_tool=$2 exe name
    shift 2
    local exes=() chosen=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do exes+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    chosen=("$@")
    [ ${#chosen[@]} -gt 0 ] || chosen=($scenarios)
    export WINEPREFIX=$results/prefix
    for name in "${chosen[@]}"; do
        for exe in "${exes[@]}"; do
            local log=$results/$(arch_of "$exe").$name
            echo "=== $(arch_of "$exe") $name"
            (run_scenario "$exe" "$uhid_tool" "$results" "$name") >"$log.log" 2>&1
            if [ $? -eq 0 ]; then echo ok >"$log.result"; else echo FAIL >"$log.result"; fi
            tail -1 "$log.log"
        done
    done
}

run() {
    local results=$1 uhid_tool=$2 exe
    shift 2
    local exes=() rest=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do exes+=("$(realpath "$1")"); shift; done
    rest=("$@")
    [ ${#exes[@]} -gt 0 ] || fail "no executable given"
    for exe in "${exes[@]}"; do
        [ -f "$exe" ] || fail "$exe is missing: build the windows presets first"
        require_tools "$(wine_loader_for "$exe")"
    done
    [ -x "$uhid_tool" ] || fail "$uhid_tool is missing: build the host preset first"
    require_tools "$wineserver" Xvfb xdotool
    mkdir -p "$results"
    results=$(realpath "$results")
    rm -rf "$results"/prefix "$results"/lab "$results"/*.log "$results"/*.result "$results"/*.trace

    # One prefix for the whole boot, made here where Wine starts fast. Wine 8.0 starts its hidraw
    # bus only with SDL off (no 64-bit libSDL2 here); DisableInput keeps /dev/input devices, which
    # have no identifiers, off the HID bus.
    export WINEPREFIX=$results/prefix
    local started
    started=$(date +%s)
    DISPLAY= make_prefix /usr/lib/wine/wine64 \
        'HKLM\System\CurrentControlSet\Services\winebus' 'Enable SDL' REG_DWORD 0 \
        'HKLM\System\CurrentControlSet\Services\winebus' DisableInput REG_DWORD 1
    echo "prefix made in $(($(date +%s) - started)) s"

    # The guest mounts its own /tmp, /run and /root, which may hide the source and build trees:
    # what it runs comes along in the work folder.
    local lab=$results/lab guest_exes=()
    mkdir -p "$lab/scripts/lib" "$lab/bin"
    cp "$here/kernel-e2e.sh" "$lab/scripts/"
    cp "$here/lib/wine-run.sh" "$lab/scripts/lib/"
    cp "$uhid_tool" "$lab/bin/"
    for exe in "${exes[@]}"; do
        mkdir -p "$lab/bin/$(arch_of "$exe")"
        cp "$exe" "$lab/bin/$(arch_of "$exe")/"
        guest_exes+=("$lab/bin/$(arch_of "$exe")/$(basename "$exe")")
    done

    started=$(date +%s)
    "$here/kernel-lab.sh" --timeout "${TOUCHPATCH_LAB_TIMEOUT:-2400}" "$results" \
        "$lab/scripts/kernel-e2e.sh" guest "$results" "$lab/bin/$(basename "$uhid_tool")" \
        "${guest_exes[@]}" "${rest[@]}"
    local status=$?
    echo "guest ran $(($(date +%s) - started)) s, status $status"
    return $status
}

check() {
    local results=$1 arch=$2 name=$3
    [ -f "$results/$arch.$name.log" ] || fail "no run of $arch $name (did the guest boot?)"
    cat "$results/$arch.$name.log"
    [ "$(cat "$results/$arch.$name.result" 2>/dev/null)" = ok ]
}

command=${1:-}
shift || true
case $command in
run) run "$@" ;;
guest) guest "$@" ;;
check) check "$@" ;;
list) echo $scenarios ;;
*) echo "usage: kernel-e2e.sh run|check|list ..." >&2; exit 2 ;;
esac
