#!/usr/bin/env bash
# Runs touchpatch-cli.exe (i686 or x86-64) under Wine as a Windows deployment system runs it, from
# cmd /c lines, against the simulated touch controller of our own hid.dll and setupapi.dll: the
# install command touchpatch-deploy.cmd for every scenario that the companion patches (its exit
# status and JSON, the folder's DACL asked for, the marker that it keeps after a success only,
# nothing written in the temporary folders), each of its own failures with its status and nothing
# run, and check --json. Wine's icacls.exe and powershell.exe are stubs that always succeed, and
# Wine runs every process as one user: the prefix's are replaced by RECORDING_TOOL, which records
# its command line and exits with the status that the case asks of it (made native, or the 64-bit
# Wine runs its builtin ones from the system folder all the same).
# usage: wine-deploy-e2e.sh EXE DLL_DIR DEPLOY_CMD RECORDING_TOOL
set -uo pipefail
exe=$1
dlls=$2
deploy=$3
recorder=$4
case_name=setup
. "$(dirname "$0")/lib/wine-run.sh"

start_console_prefix "$exe" "$dlls" "$deploy"
home=$WINEPREFIX/drive_c/ProgramData/touchpatch
marker=$home/patched.json
system=$(system_folder_for "$wine")
cp "$recorder" "$system/icacls.exe" && cp "$recorder" "$system/WindowsPowerShell/v1.0/powershell.exe" ||
    fail "cannot put the recording tool in place of icacls.exe and powershell.exe"
record=$work/record.txt
dacl='/inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'
# What is in the temporary folders, but for the simulated bus's own device folders.
temporary_files() {
    find "$WINEPREFIX/drive_c/windows/temp" "$WINEPREFIX"/drive_c/users/*/Temp \
        -mindepth 1 -maxdepth 1 ! -name 'touchpatch-simbus-*' 2>/dev/null | sort
}
temporary_before=$(temporary_files)

# cmd /c COMMAND... from the folder $1 over the bus options $2; sets status and output. The
# recording tool exits with $icacls_status and $owner_status.
run_cmd() {
    local folder=$1 options=$2
    shift 2
    rm -f "$trace" "$record"
    output=$(cd "$folder" && TOUCHPATCH_SIMBUS=$options \
        TOUCHPATCH_SIMTRACE="Z:${trace//\//\\}" TOUCHPATCH_RECORD="Z:${record//\//\\}" \
        TOUCHPATCH_STATUS_icacls=${icacls_status:-0} TOUCHPATCH_STATUS_powershell=${owner_status:-0} \
        WINEDLLOVERRIDES="icacls.exe,powershell.exe=n" WINEDEBUG=-all DISPLAY= \
        timeout 60 "$wine" cmd /c "$@" 2>"$work/stderr" | tr -d '\r')
    status=${PIPESTATUS[0]}
    sent=""
    [ -f "$trace" ] && sent=$(trace_frames "$trace")
    echo "--- $case_name: cmd /c $* (bus: $options): exit status $status"
    sed 's/^/  | /' <<<"$output"
    [ "$(temporary_files)" = "$temporary_before" ] || fail "files were left in a temporary folder"
}

# The recording tool was called $1 times with a command line that holds $2.
check_recorded() {
    local count
    count=$(grep -cF -- "$2" "$record" 2>/dev/null)
    [ "${count:-0}" -eq "$1" ] || { cat "$record" 2>/dev/null
        fail "expected $1 calls with '$2', saw ${count:-0}"; }
}

# The JSON's outcome is $1.
check_json() {
    python3 -c 'import json, sys; r = json.loads(sys.argv[1]); assert r["outcome"] == sys.argv[2], r' \
        "$output" "$1" || fail "the JSON does not parse or does not say $1"
}

for case_name in $(/usr/bin/python3 "$(dirname "$0")/lab/table.py" names patch); do
    eval "$(/usr/bin/python3 "$(dirname "$0")/lab/table.py" shell "$case_name" patch)"
    # The first run makes the folder; the others find it.
    made=1
    [ -d "$home" ] && made=0 && rm -f "$marker"
    run_cmd "$work/app" "$options" touchpatch-deploy.cmd
    check_frames
    [ "$status" -eq "$expected_status" ] || fail "exit status $status, expected $expected_status"
    check_json "$outcome"
    cmp -s "$home/touchpatch-cli.exe" "$exe" || fail "touchpatch-cli.exe is not in ProgramData"
    check_recorded 1 "\"C:\\ProgramData\\touchpatch\" $dacl"
    # The folder's own DACL alone: a recursive icacls would follow what a user planted inside.
    check_recorded 1 "icacls.exe"
    # The owner is asked about a folder that was there before, never about one just made.
    check_recorded $((1 - made)) "Get-Acl"
    if [ "$status" -eq 0 ]; then
        [ -f "$marker" ] || fail "no marker after a success"
        [ "$(tr -d '\r' <"$marker")" = "$output" ] || fail "the marker does not hold the JSON"
    else
        [ ! -e "$marker" ] || fail "a marker after exit status $status"
    fi
    [ ! -e "$home/result.json" ] || fail "the result was left beside the marker"
done

# The install command's own failures: case, exit status, how the case is set up. None runs the
# program: no frame crosses the bus, and nothing is printed.
while IFS='|' read -r case_name expected_status setup; do
    [ -n "$case_name" ] || continue
    rm -rf "$home" "$work/elsewhere"
    mkdir -p "$home" "$work/elsewhere"
    echo planted >"$home/touchpatch-cli.exe"
    from=$work/app icacls_status=0 owner_status=0
    eval "$setup"
    frames=""
    run_cmd "$from" "--version 1.0.7" touchpatch-deploy.cmd
    check_frames
    [ "$status" -eq "$expected_status" ] || fail "exit status $status, expected $expected_status"
    [ -z "$output" ] || fail "output where there is no result"
    [ ! -e "$marker" ] || fail "a marker after exit status $status"
done <<'EOF'
folder-of-another-owner|20|owner_status=1
folder-cannot-be-made|21|rm -rf "$home"; echo a-file >"$home"
folder-is-a-link|20|rm -rf "$home"; mkdir "$work/elsewhere/target"; ln -s "$work/elsewhere/target" "$home"
dacl-cannot-be-set|22|icacls_status=5
program-cannot-be-copied|23|cp "$deploy" "$work/elsewhere/"; from=$work/elsewhere
result-cannot-be-written|24|mkdir "$home/result.json"; echo a-file >"$home/result.json/inside"
EOF
rm -rf "$home"

# Links that a user left under the command's own names, in a folder made before (owned by SYSTEM,
# as an earlier version made it): case, bus options, expected status, the name and where it
# points. What a link points to, a folder with a file, is never touched. Windows' rmdir takes a
# link to a folder away as itself and the run goes on; Wine's cannot remove a Unix link to a
# folder, so here the command refuses with that name's status and runs nothing. (Wine takes a
# Unix link to a file for the file itself, and its del deletes the target: no link to a file can
# be planted here as Windows would have it.)
while IFS='|' read -r case_name options expected_status name target; do
    [ -n "$case_name" ] || continue
    rm -rf "$home" "$work/elsewhere"
    mkdir -p "$home" "$work/elsewhere/folder"
    echo keep >"$work/elsewhere/folder/file"
    ln -s "$work/elsewhere/$target" "$home/$name"
    run_cmd "$work/app" "$options" touchpatch-deploy.cmd
    [ "$status" -eq "$expected_status" ] || fail "exit status $status, expected $expected_status"
    [ "$(cat "$work/elsewhere/folder/file" 2>/dev/null)" = keep ] ||
        fail "what the link $name pointed to was changed"
    [ -z "$sent" ] && [ -z "$output" ] || fail "a refused run sent or printed something"
done <<'EOF'
program-a-link-to-a-folder|--version 1.0.7|23|touchpatch-cli.exe|folder
result-a-link-to-a-folder|--version 1.0.7|24|result.json|folder
marker-a-link-to-a-folder|--no-controller|20|patched.json|folder
EOF
rm -rf "$home"

case_name=check
eval "$(/usr/bin/python3 "$(dirname "$0")/lab/table.py" shell patched check)"
run_cmd "$work/app" "$options" "$(basename "$exe")" check --json
check_frames
[ "$status" -eq "$expected_status" ] || fail "exit status $status, expected $expected_status"
check_json "$outcome"
echo "ok: touchpatch-cli from cmd /c lines under Wine"
