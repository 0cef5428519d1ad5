#!/usr/bin/env bash
# The kernel-e2e tier: the real touchpatch.exe and touchpatch-cli.exe, i686 and x86-64, under
# Wine's own setupapi, hid, hidclass and winebus (no DLL override), against the simulated
# controller behind uhid devices on a real Linux kernel, in the kernel HID lab
# (scripts/kernel-lab.sh). One guest boot runs every scenario for every build, each in a Wine
# session of its own started after its devices exist.
#
# usage:
#   kernel-e2e.sh run RESULTS UHID_TOOL BUILD... [-- SCENARIO...]
#       makes a fresh Wine prefix in RESULTS, boots the guest and runs the scenarios (default:
#       all) with the programs of each Windows BUILD folder; each run leaves
#       RESULTS/<arch>.<scenario>.log, .result and .trace
#   kernel-e2e.sh check RESULTS ARCH SCENARIO
#       prints one run's log and exits 0 only when it passed
#   kernel-e2e.sh list
#       the scenarios
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/wine-run.sh"

success="Success to patch touch parameters."
scenarios="patched combined-digitizer no-patch-needed parameter-refused no-controller
behind-decoys unplugged read-errors stalled cli-check cli-patch cli-list"

# Sets: options (touchpatch-uhid's), frames, and limit (seconds the run may take); for
# touchpatch.exe, box; for touchpatch-cli.exe (scenarios cli-*), arguments, and the exit status
# and a pattern of the output expected.
scenario() {
    limit=120
    arguments=""
    case $1 in
    cli-check)
        options="--ids 1BFD:1688 --version 1.0.7 --decoys 8"
        arguments="check --json"
        expected_status=5
        expected_output='^\{"command":"check","exitStatus":5,"failedStage":null,"outcome":"patch-needed","version":"1\.0\.7","versionBytes":"312E302E37"\}$'
        frames="OI" ;;
    cli-patch)
        options="--version 1.0.7"
        arguments="patch --verbose"
        expected_status=0
        expected_output='^firmware 1\.0\.7: patched$'
        frames="OI SP3B00C8 SP3C0078 SP3E0100 PL" ;;
    cli-list)
        options="--ids 1BFD:1688 --decoys 8"
        arguments="list"
        expected_status=0
        expected_output='^\* 1BFD:1688  FF00  13 '
        frames="" ;;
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

# One scenario with one build's programs, inside the guest. Writes its log to stdout.
run_scenario() {
    local build=$1 uhid_tool=$2 results=$3 exe wine arch started ended
    uhid=""
    case_name=$4
    scenario "$case_name" || fail "unknown scenario $case_name"
    exe=$build/touchpatch.exe
    [ -n "$arguments" ] && exe=$build/touchpatch-cli.exe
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
    if [ -n "$arguments" ]; then
        # A console program: its output and exit status are the outcome.
        WINEDEBUG=-all timeout "$limit" "$wine" "$exe" $arguments >"$work/output" 2>"$work/wine.log"
        status=$?
        echo "$(basename "$exe") $arguments: exit status $status, in $((($(date +%s%N) - started) / 1000000)) ms"
        tr -d '\r' <"$work/output" | sed 's/^/  | /'
    else
        WINEDEBUG=-all,+relay timeout $((limit + 60)) "$wine" "$exe" >"$work/wine.log" 2>&1 &
        program=$!
        watch_program "$program" "$limit"
        [ -z "$still_running" ] || fail "still running after $limit s (shown:$shown)"
        wait "$program"
        status=$?
        program=""
        echo "program ran $((($(date +%s%N) - started) / 1000000)) ms (box time included)"
    fi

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
    if [ -n "$arguments" ]; then
        echo "frames sent: ${sent:-none}"
        [ "$sent" = "$frames" ] || fail "frames sent were '$sent', expected '$frames'"
        [ "$status" -eq "$expected_status" ] || fail "exit status $status, expected $expected_status"
        tr -d '\r' <"$work/output" | grep -Eq "$expected_output" ||
            fail "no output line matches $expected_output"
        echo "ok ($case_name): exit status $status"
    else
        check_run "$work/wine.log"
    fi
}

# Inside the guest: every scenario with every build, each in a subshell of its own.
guest() {
    local results=$1 uhid_tool=$2 build name log
    shift 2
    local builds=() chosen=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do builds+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    chosen=("$@")
    [ ${#chosen[@]} -gt 0 ] || chosen=($scenarios)
    export WINEPREFIX=$results/prefix
    for name in "${chosen[@]}"; do
        for build in "${builds[@]}"; do
            log=$results/$(arch_of "$build/touchpatch.exe").$name
            echo "=== $(arch_of "$build/touchpatch.exe") $name"
            (run_scenario "$build" "$uhid_tool" "$results" "$name") >"$log.log" 2>&1
            if [ $? -eq 0 ]; then echo ok >"$log.result"; else echo FAIL >"$log.result"; fi
            tail -1 "$log.log"
        done
    done
}

run() {
    local results=$1 uhid_tool=$2 build program
    shift 2
    local builds=() rest=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do builds+=("$(realpath "$1")"); shift; done
    rest=("$@")
    [ ${#builds[@]} -gt 0 ] || fail "no build folder given"
    for build in "${builds[@]}"; do
        for program in touchpatch.exe touchpatch-cli.exe; do
            [ -f "$build/$program" ] || fail "$build/$program is missing: build the windows presets first"
        done
        require_tools "$(wine_loader_for "$build/touchpatch.exe")"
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
    local lab=$results/lab guest_builds=() arch
    mkdir -p "$lab/scripts/lib" "$lab/bin"
    cp "$here/kernel-e2e.sh" "$lab/scripts/"
    cp "$here/lib/wine-run.sh" "$lab/scripts/lib/"
    cp "$uhid_tool" "$lab/bin/"
    for build in "${builds[@]}"; do
        arch=$(arch_of "$build/touchpatch.exe")
        mkdir -p "$lab/bin/$arch"
        cp "$build/touchpatch.exe" "$build/touchpatch-cli.exe" "$lab/bin/$arch/"
        guest_builds+=("$lab/bin/$arch")
    done

    started=$(date +%s)
    "$here/kernel-lab.sh" --timeout "${TOUCHPATCH_LAB_TIMEOUT:-2400}" "$results" \
        "$lab/scripts/kernel-e2e.sh" guest "$results" "$lab/bin/$(basename "$uhid_tool")" \
        "${guest_builds[@]}" "${rest[@]}"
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
