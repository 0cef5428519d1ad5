#!/usr/bin/env bash
# Benchmarks, never tests: prints figures for the README and judges nothing.
#
#   bench.sh wine [RUNS]
#       Per architecture, under native Wine with the simulated hid.dll and setupapi.dll: the time
#       from start to the box of touchpatch.exe patching a 1.0.7 controller, taken apart: a bare
#       message-box program's time to its box; the same program sleeping the patch's 15 waits
#       first; touchpatch.exe with the trace off and on; and, from our hid.dll, the time inside
#       the device-list walks and the report calls. Side by side (in turn) in one prefix; ends
#       with "ratio ARCH X.XXX", the time to the box over (bare time to box + 550 ms). Needs
#       both Windows builds.
#   bench.sh kernel [RESULTS]
#       In the kernel HID lab, per platform, over uhid and over USB side by side: from the device
#       traces of the patched scenario, the span from the first feature report written to the last
#       one read, against 550 ms; and how long a program takes on a device that never answers.
#       Uses a kernel-e2e run in RESULTS (default build/kernel-e2e/results), booting the guest
#       for those scenarios alone when there is none.
#   bench.sh web [RUNS] [RESULTS]
#       The web page's time from the Patch click to the outcome, against 550 ms: in this machine's
#       Chromium against the demonstration's simulated controller (RUNS runs, default 5, each in
#       a fresh browser; the waits are real timers), and in the kernel HID lab's Chromium against
#       the uhid and USB controllers, from the web scenarios of a kernel-e2e run in RESULTS (default
#       build/kernel-e2e/results), with the span at the device from the patch's first report
#       written to its last read. Needs the web build.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mandated_ms=550
wine_py=$root/scripts/lab/wine.py

fail() {
    echo "FAIL (bench): $*"
    exit 1
}

# Milliseconds from starting "$@" until its box is on the screen; closes it and waits.
time_to_box() {
    /usr/bin/python3 "$root/scripts/lab/windows.py" time "$@" || fail "no box from $*"
}

median() {
    sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'
}

bench_wine() {
    local runs=${1:-15} arch build wine run dir
    work=$(mktemp -d)
    xvfb=""
    trap '/usr/lib/wine/wineserver -k 2>/dev/null; [ -n "$xvfb" ] && kill "$xvfb"; rm -rf "$work"' EXIT
    command -v Xvfb >/dev/null && command -v xdotool >/dev/null ||
        fail "Xvfb or xdotool is missing (Debian packages xvfb, xdotool)"
    /usr/bin/python3 -c 'import Xlib' 2>/dev/null || "$root/scripts/install-packages.sh" python3-xlib
    # A display of its own, on a number that Xvfb picks.
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    export DISPLAY=:$(cat "$work/display")
    # One 64-bit prefix for both builds.
    /usr/bin/python3 -B "$wine_py" template "$work" "$root/build/windows-x86_64/touchpatch.exe" ||
        fail "no prefix"
    export WINEPREFIX=$work/wine64
    # A persistent server: each run pays for its own process, not for a session starting up.
    /usr/lib/wine/wineserver -p
    for arch in i686 x86_64; do
        build=$root/build/windows-$arch
        [ -f "$build/bare_messagebox_waits.exe" ] || fail "build the windows-$arch preset first"
        wine=$(/usr/bin/python3 -B "$wine_py" loader "$build/touchpatch.exe")
        dir=$work/$arch
        mkdir -p "$dir"
        cp "$build/touchpatch.exe" "$build/bare_messagebox.exe" "$build/bare_messagebox_waits.exe" \
            "$dir/"
        /usr/bin/python3 -B "$wine_py" install-dlls "$WINEPREFIX" "$build/touchpatch.exe" \
            "$build/simulated-dlls" || fail "cannot install the simulated DLLs"
        # One unmeasured run of each, so that none pays for loading Wine's DLLs first.
        time_to_box "$wine" "$dir/bare_messagebox.exe" >/dev/null
        time_to_box "$wine" "$dir/bare_messagebox_waits.exe" >/dev/null
        time_to_box "$wine" "$dir/touchpatch.exe" >/dev/null
        : >"$dir/bare" && : >"$dir/waits" && : >"$dir/off" && : >"$dir/on" && : >"$dir/walks" &&
            : >"$dir/reports"
        # Side by side: one run of each in turn.
        for run in $(seq "$runs"); do
            time_to_box "$wine" "$dir/bare_messagebox.exe" >>"$dir/bare"
            time_to_box "$wine" "$dir/bare_messagebox_waits.exe" >>"$dir/waits"
            TOUCHPATCH_SIMBUS="--version 1.0.7" \
                TOUCHPATCH_SIMTIMING="Z:${dir//\//\\}\\timing" \
                time_to_box "$wine" "$dir/touchpatch.exe" >>"$dir/off"
            awk '$1 == "walks" {print $3}' "$dir/timing" >>"$dir/walks"
            awk '$1 == "report-calls" {print $3}' "$dir/timing" >>"$dir/reports"
            TOUCHPATCH_SIMBUS="--version 1.0.7" \
                TOUCHPATCH_SIMTRACE="Z:${dir//\//\\}\\trace" \
                time_to_box "$wine" "$dir/touchpatch.exe" >>"$dir/on"
        done
        local bare waits off on walks reports
        bare=$(median <"$dir/bare")
        waits=$(median <"$dir/waits")
        off=$(median <"$dir/off")
        on=$(median <"$dir/on")
        walks=$(median <"$dir/walks")
        reports=$(median <"$dir/reports")
        echo "$arch: time to the box, medians of $runs runs of each, in ms"
        awk -v bare="$bare" -v waits="$waits" -v off="$off" -v on="$on" -v walks="$walks" \
            -v reports="$reports" -v mandated="$mandated_ms" 'BEGIN {
            row = "  %-58s %8.1f\n"
            printf row, "a bare program, start to its box", bare
            printf row, "the " mandated " ms of waits as Wine sleeps them (bare + waits: " waits ")", waits - bare
            printf row, "inside the 10 device-list walks (our hid.dll)", walks
            printf row, "inside the 10 feature report calls (our hid.dll)", reports
            printf row, "the rest: loading our DLLs, the program itself", off - waits - walks - reports
            printf row, "= touchpatch.exe, trace off", off
            printf row, "  the trace on: " on, on - off
            printf "  goal: %.1f, (bare + %d) x 1.02; against Wine'"'"'s own sleeping, %.1f, (bare + waits) x 1.02\n", (bare + mandated) * 1.02, mandated, waits * 1.02
        }'
        echo "  every run: bare $(tr '\n' ' ' <"$dir/bare")| waits $(tr '\n' ' ' <"$dir/waits")| off $(tr '\n' ' ' <"$dir/off")| on $(tr '\n' ' ' <"$dir/on")"
        printf '%s\n' "$arch $bare $off $waits" >>"$work/ratios"
    done
    # Over the bare program plus the waits, and over the same program sleeping them.
    awk -v mandated="$mandated_ms" '{printf "ratio %s %.3f (over bare + waits as Wine sleeps them: %.3f)\n", $1, $3 / ($2 + mandated), $3 / $4}' "$work/ratios"
}

# A run's time from its log: the program's own, or Chromium's with the page's (ms); "-" for none.
run_time() {
    [ -f "$1" ] || { echo -; return; }
    sed -n -E 's/^(touchpatch |Chromium and the page).*after ([0-9]+) ms.*/\2/p' "$1" | tail -1
}

# One platform's row of figures over uhid and over USB ("-" or "" for none), with their difference;
# nothing when it has neither.
side_by_side() {
    local uhid=${2:--} usb=${3:--}
    [ "$uhid$usb" = -- ] && return
    printf '  %-8s %10s %10s %10s\n' "$1" "$uhid" "$usb" \
        "$([ "$uhid" != - ] && [ "$usb" != - ] && echo $((usb - uhid)) || echo -)"
}

bench_kernel() {
    local results=${1:-$root/build/kernel-e2e/results} platform uhid usb from
    # The test command leaves most uhid twins of the USB runs out: a boot of its own for them.
    if ! ls "$results"/i686.patched.trace "$results"/web.stalled.log >/dev/null 2>&1; then
        results=$root/build/kernel-e2e/bench-results
        "$root/scripts/kernel-e2e.py" run "$results" "$root/build/host" \
            "$root/build/windows-i686" "$root/build/windows-x86_64" "$root/build/host" \
            "$root/build/web/site" -- patched usb-patched stalled usb-stalled >/dev/null ||
            fail "the lab run failed (see $results)"
    fi
    echo "the patch at the device, first report written to the read that answers the last,"
    echo "against ${mandated_ms} ms of waits (ms; the page's from its second OI, the patch's own):"
    printf '  %-8s %10s %10s %10s\n' platform uhid USB "USB - uhid"
    for platform in i686 x86_64 linux web; do
        from=1
        [ "$platform" = web ] && from=2
        uhid=$(/usr/bin/python3 "$root/scripts/lab/trace.py" span "$results/$platform.patched.trace" \
            --from-write $from 2>/dev/null || echo -)
        usb=$(/usr/bin/python3 "$root/scripts/lab/trace.py" span "$results/$platform.usb-patched.trace" \
            --from-write $from 2>/dev/null || echo -)
        side_by_side "$platform" "$uhid" "$usb"
    done
    echo "a device that never answers: the program's run, start to end (ms; Wine's with its box"
    echo "time, none here; the page's with Chromium's start):"
    printf '  %-8s %10s %10s %10s\n' platform uhid USB "USB - uhid"
    for platform in i686 x86_64 linux web; do
        uhid=$(run_time "$results/$platform.stalled.log")
        usb=$(run_time "$results/$platform.usb-stalled.log")
        side_by_side "$platform" "$uhid" "$usb"
    done
}

# The page's own figure: "N ms from the click", from its log in a run's output.
click_to_outcome() {
    grep -o '[0-9]* ms from the click' "$1" | tail -1 | cut -d' ' -f1
}

bench_web() {
    local runs=${1:-5} results=${2:-$root/build/kernel-e2e/results} site=$root/build/web/site
    local run times=() log trace
    [ -f "$site/touchpatch.wasm" ] || fail "no web build: cmake --preset web && cmake --build --preset web"
    web_work=$(mktemp -d)
    "$root/scripts/serve-web.sh" "$site" 8017 >/dev/null 2>&1 &
    web_server=$!
    trap 'kill $web_server 2>/dev/null; rm -rf "$web_work"' EXIT
    sleep 1
    for run in $(seq "$runs"); do
        /usr/bin/python3 "$root/scripts/lab/page.py" 'http://localhost:8017/#demo' --patch \
            >"$web_work/$run.json" || fail "the demonstration's run $run failed: $(tail -3 "$web_work/$run.json")"
        times+=("$(click_to_outcome "$web_work/$run.json")")
    done
    echo "the web page, Patch click to outcome, against ${mandated_ms} ms of waits (ms):"
    printf '  %-52s %s (median %s)\n' "this machine's Chromium, the demonstration" "${times[*]}" \
        "$(printf '%s\n' "${times[@]}" | median)"
    for log in "$results"/web.{,usb-}patched.log "$results"/web.{,usb-}behind-decoys.log; do
        [ -f "$log" ] || continue
        trace=${log%.log}.trace
        # The patch's own reports: from its version query, the second "OI" (the first is the
        # page's reading of the version on load), to the read that answers its last write (a
        # probe may read once more after it).
        printf '  %-52s %s; at the device %s\n' "the lab's Chromium, $(basename "$log" .log), emulated" \
            "$(click_to_outcome "$log")" \
            "$(/usr/bin/python3 "$root/scripts/lab/trace.py" span "$trace" --from-write 2)"
    done
}

case ${1:-} in
wine) shift; bench_wine "$@" ;;
kernel) shift; bench_kernel "$@" ;;
web) shift; bench_web "$@" ;;
*) echo "usage: bench.sh wine [RUNS] | kernel [RESULTS] | web [RUNS] [RESULTS]" >&2; exit 2 ;;
esac
