#!/usr/bin/env bash
# Runs touchpatch-cli.exe (i686 or x86-64) under Wine as a Windows deployment system runs it, from
# cmd /c lines, against the simulated touch controller of our own hid.dll and setupapi.dll: the
# install command touchpatch-deploy.cmd for every scenario that the companion patches (its exit
# status and JSON, and the marker that it keeps after a success only), and check --json.
# usage: wine-deploy-e2e.sh EXE DLL_DIR DEPLOY_CMD
set -uo pipefail
exe=$1
dlls=$2
deploy=$3
case_name=setup
. "$(dirname "$0")/lib/wine-run.sh"

start_console_prefix "$exe" "$dlls" "$deploy"
home=$WINEPREFIX/drive_c/ProgramData/touchpatch
marker=$home/patched.json
# The install command runs the program from there: the simulated bus goes beside it.
mkdir -p "$home"
cp "$dlls/hid.dll" "$dlls/setupapi.dll" "$home/"

# cmd /c COMMAND... in the program's folder over the bus options $1; sets status and output.
run_cmd() {
    local options=$1
    shift
    rm -f "$trace"
    output=$(cd "$work/app" && WINEDLLOVERRIDES="hid,setupapi=n,b" TOUCHPATCH_SIMBUS=$options \
        TOUCHPATCH_SIMTRACE="Z:${trace//\//\\}" WINEDEBUG=-all DISPLAY= \
        timeout 60 "$wine" cmd /c "$@" 2>"$work/stderr" | tr -d '\r')
    status=${PIPESTATUS[0]}
    sent=""
    [ -f "$trace" ] && sent=$(trace_frames "$trace")
    echo "--- $case_name: cmd /c $* (bus: $options): exit status $status"
    sed 's/^/  | /' <<<"$output"
}

# The JSON's outcome is $1.
check_json() {
    python3 -c 'import json, sys; r = json.loads(sys.argv[1]); assert r["outcome"] == sys.argv[2], r' \
        "$output" "$1" || fail "the JSON does not parse or does not say $1"
}

for case_name in $(/usr/bin/python3 "$(dirname "$0")/lab/table.py" names patch); do
    eval "$(/usr/bin/python3 "$(dirname "$0")/lab/table.py" shell "$case_name" patch)"
    rm -f "$marker"
    run_cmd "$options" touchpatch-deploy.cmd
    check_frames
    [ "$status" -eq "$expected_status" ] || fail "exit status $status, expected $expected_status"
    check_json "$outcome"
    cmp -s "$home/touchpatch-cli.exe" "$exe" || fail "touchpatch-cli.exe is not in ProgramData"
    if [ "$status" -eq 0 ]; then
        [ -f "$marker" ] || fail "no marker after a success"
        [ "$(tr -d '\r' <"$marker")" = "$output" ] || fail "the marker does not hold the JSON"
    else
        [ ! -e "$marker" ] || fail "a marker after exit status $status"
    fi
done

case_name=check
eval "$(/usr/bin/python3 "$(dirname "$0")/lab/table.py" shell patched check)"
run_cmd "$options" "$(basename "$exe")" check --json
check_frames
[ "$status" -eq "$expected_status" ] || fail "exit status $status, expected $expected_status"
check_json "$outcome"
echo "ok: touchpatch-cli from cmd /c lines under Wine"
