#!/usr/bin/env bash
# Runs the real touchpatch-cli.exe (i686 or x86-64) under Wine against the simulated touch
# controller of our own hid.dll and setupapi.dll, in one fresh prefix with no display, and checks
# each case: the exit status, the output, and the frames that crossed the bus.
# usage: wine-cli-e2e.sh EXE DLL_DIR
set -uo pipefail
exe=$1
dlls=$2
case_name=setup
. "$(dirname "$0")/lib/wine-run.sh"

start_console_prefix "$exe" "$dlls"

# Runs the program with the bus options $1 and the arguments $2; sets status and output.
run_cli() {
    rm -f "$trace"
    output=$(TOUCHPATCH_SIMBUS=$1 \
        TOUCHPATCH_SIMTRACE="Z:${trace//\//\\}" WINEDEBUG=-all DISPLAY= \
        timeout 60 "$wine" "$work/app/$(basename "$exe")" $2 2>"$work/stderr" | tr -d '\r')
    status=${PIPESTATUS[0]}
    sent=""
    [ -f "$trace" ] && sent=$(trace_frames "$trace")
}

# Judges the run of case_name: frames, exit status and an output line matching pattern.
check_cli() {
    echo "--- $case_name: touchpatch-cli $arguments (bus: $options): exit status $status"
    sed 's/^/  | /' <<<"$output"
    check_frames
    [ "$status" -eq "$expected_status" ] || fail "exit status $status, expected $expected_status"
    grep -Eq "$pattern" <<<"$output" || fail "no output line matches $pattern"
}

# The scenarios that every tier runs, checked and patched.
for case_name in $(/usr/bin/python3 "$(dirname "$0")/lab/table.py" names patch); do
    for arguments in check patch; do
        scenario=$(/usr/bin/python3 "$(dirname "$0")/lab/table.py" shell "$case_name" \
            "$arguments") || continue
        eval "$scenario"
        pattern=$expected_output
        run_cli "$options" "$arguments"
        check_cli
    done
done

# What only the companion does: case name, bus options, arguments, exit status, a pattern of the
# output, frames.
while IFS='|' read -r case_name options arguments expected_status pattern frames; do
    [ -n "$case_name" ] || continue
    run_cli "$options" "$arguments"
    check_cli
done <<'EOF'
patch-verbose|--version 1.0.7 --decoys 3|patch --verbose|0|^firmware 1\.0\.7: patched$|OI SP3B00C8 SP3C0078 SP3E0100 PL
list|--decoys 3|list|0|^\* 1234:8888  FF00  13 |
bad-usage|--version 1.0.7|patch now|2|^$|
version|--version 1.0.7|--version|0|^commit [0-9a-f]{40}(-dirty)?$|
EOF

case_name=json
run_cli "--version 1.0.7" "check --json"
echo "--- json: touchpatch-cli check --json: exit status $status"
echo "  | $output"
python3 -c 'import json, sys; r = json.loads(sys.argv[1]); assert r["outcome"] == "patch-applies", r; assert r["versionBytes"] == "312E302E37", r' \
    "$output" || fail "the JSON does not parse or says the wrong outcome"
grep -q 'unexpected argument now' <<<"$(run_cli "" "patch now"; cat "$work/stderr")" ||
    fail "bad usage does not name the argument"
echo "ok: touchpatch-cli under Wine"
