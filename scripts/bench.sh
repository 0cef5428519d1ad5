#!/usr/bin/env bash
# Benchmarks, never tests: prints figures for the README and judges nothing.
#
#   bench.sh wine [RUNS]
#       Per architecture, under native Wine with the simulated hid.dll and setupapi.dll: the time
#       from start to the box of touchpatch.exe patching a 1.0.7 controller, against a bare
#       message-box program's time to its box plus the 550 ms of waits that a patch requires,
#       measured side by side (alternating) in one prefix. Needs both Windows builds.
#   bench.sh kernel [RESULTS]
#       In the kernel HID lab, from the device traces of the patched scenario: the span from the
#       first feature report written to the last one read, against 550 ms. Uses the traces of a
#       kernel-e2e run in RESULTS (default build/kernel-e2e/results), booting the guest for the
#       patched scenario alone when there are none.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case_name=bench
. "$root/scripts/lib/wine-run.sh"
mandated_ms=550

# Milliseconds from starting "$@" until a window named MESSAGE is visible; closes it and waits.
time_to_box() {
    local started program window="" elapsed
    started=$(date +%s%N)
    "$@" >/dev/null 2>&1 &
    program=$!
    while [ -z "$window" ] && kill -0 "$program" 2>/dev/null; do
        window=$(xdotool search --onlyvisible --name '^MESSAGE$' 2>/dev/null | head -1)
    done
    elapsed=$((($(date +%s%N) - started) / 1000000))
    [ -n "$window" ] || fail "no box from $*"
    timeout 60 xdotool windowfocus --sync "$window" key Return >/dev/null 2>&1
    wait "$program"
    echo "$elapsed"
}

median() {
    sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2]+v[NR/2+1])/2)}'
}

bench_wine() {
    local runs=${1:-7} arch build wine run bare patch
    work=$(mktemp -d)
    xvfb=""
    trap '"$wineserver" -k 2>/dev/null; [ -n "$xvfb" ] && kill "$xvfb"; rm -rf "$work"' EXIT
    export WINEPREFIX=$work/prefix
    require_tools Xvfb xdotool
    start_display
    make_prefix /usr/lib/wine/wine64
    # A persistent server: each run pays for its own process, not for a session starting up.
    "$wineserver" -p
    printf '%-7s %6s %14s %16s %14s %9s\n' arch runs "bare box (ms)" "bare + 550 (ms)" \
        "touchpatch (ms)" "over (ms)"
    for arch in i686 x86_64; do
        build=$root/build/windows-$arch
        [ -f "$build/touchpatch.exe" ] || fail "build the windows-$arch preset first"
        wine=$(wine_loader_for "$build/touchpatch.exe")
        mkdir -p "$work/$arch"
        cp "$build/touchpatch.exe" "$build/bare_messagebox.exe" "$build/simulated-dlls/"*.dll \
            "$work/$arch/"
        # One unmeasured run of each, so that neither pays for loading Wine's DLLs first.
        time_to_box "$wine" "$work/$arch/bare_messagebox.exe" >/dev/null
        WINEDLLOVERRIDES="hid,setupapi=n,b" time_to_box "$wine" "$work/$arch/touchpatch.exe" >/dev/null
        : >"$work/bare" && : >"$work/patch"
        for run in $(seq "$runs"); do
            time_to_box "$wine" "$work/$arch/bare_messagebox.exe" >>"$work/bare"
            WINEDLLOVERRIDES="hid,setupapi=n,b" TOUCHPATCH_SIMBUS="--version 1.0.7" \
                time_to_box "$wine" "$work/$arch/touchpatch.exe" >>"$work/patch"
        done
        bare=$(median <"$work/bare")
        patch=$(median <"$work/patch")
        printf '%-7s %6s %14s %16s %14s %9s\n' "$arch" "$runs" "$bare" \
            $((bare + mandated_ms)) "$patch" $((patch - bare - mandated_ms))
        echo "        every run: bare $(tr '\n' ' ' <"$work/bare")| touchpatch $(tr '\n' ' ' <"$work/patch")"
    done
    echo "(medians)"
}

# The span in a device trace from the first write to the last read, in ms.
trace_span() {
    awk '$2 == "write" && !first {first = $1} $2 == "read" {last = $1} END {print last - first}' "$1"
}

bench_kernel() {
    local results=${1:-$root/build/kernel-e2e/results} trace found=""
    if ! ls "$results"/*.patched.trace >/dev/null 2>&1; then
        "$root/scripts/kernel-e2e.sh" run "$results" "$root/build/host/touchpatch-uhid" \
            "$root/build/windows-i686" "$root/build/windows-x86_64" \
            -- patched >/dev/null || fail "the lab run failed"
    fi
    printf '%-30s %12s %10s %9s\n' trace "span (ms)" "waits (ms)" "over (ms)"
    for trace in "$results"/*.patched.trace "$results"/*.behind-decoys.trace; do
        [ -f "$trace" ] || continue
        found=yes
        local span
        span=$(trace_span "$trace")
        printf '%-30s %12s %10s %9s\n' "$(basename "$trace")" "$span" "$mandated_ms" \
            $((span - mandated_ms))
    done
    [ -n "$found" ] || fail "no traces in $results"
}

case ${1:-} in
wine) shift; bench_wine "$@" ;;
kernel) shift; bench_kernel "$@" ;;
*) echo "usage: bench.sh wine [RUNS] | kernel [RESULTS]" >&2; exit 2 ;;
esac
