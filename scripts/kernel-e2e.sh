#!/usr/bin/env bash
# The kernel-e2e tier: the real programs against the simulated controller behind uhid devices on a
# real Linux kernel, in the kernel HID lab (scripts/kernel-lab.sh), with nothing of ours between
# them and the device: touchpatch.exe and touchpatch-cli.exe, i686 and x86-64, under Wine's own
# setupapi, hid, hidclass and winebus (no DLL override); and the Linux touchpatch and
# touchpatch-cli through hidraw; and the web page in Debian's Chromium through its WebHID, granted
# the controller by a managed policy. One guest boot runs every scenario for every build, each with
# its own devices; under Wine, each in a Wine session of its own started after its devices exist.
#
# usage:
#   kernel-e2e.sh run RESULTS UHID_TOOL BUILD... [-- SCENARIO...]
#       boots the guest and runs the scenarios (default: all of each platform's) with the
#       programs of each BUILD folder: a Windows build (touchpatch.exe, touchpatch-cli.exe), the
#       host build (touchpatch, touchpatch-cli, linux-descriptor-check) or the web page's site
#       (touchpatch.wasm and the rest, run in Chromium); makes a fresh Wine
#       prefix in RESULTS first when a Windows build is among them. Each run leaves
#       RESULTS/<platform>.<scenario>.log, .result and .trace; the platforms are i686, x86_64,
#       linux and web (which leaves a screenshot, .png, too).
#   kernel-e2e.sh check RESULTS PLATFORM SCENARIO
#       prints one run's log and exits 0 only when it passed
#   kernel-e2e.sh list [PLATFORM]
#       the scenarios
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/wine-run.sh"

success="Success to patch touch parameters."
# In an order that keeps scenarios on the same devices together, each group's unplugging last.
common_scenarios="patched no-patch-needed parameter-refused read-errors cli-patch stalled unplugged
behind-decoys cli-check cli-list combined-digitizer no-controller"
linux_scenarios="cli-permission descriptors package"
# The web page in Chromium: each scenario in a browser of its own, started after its devices exist.
web_scenarios="patched no-patch-needed parameter-refused unplugged behind-decoys combined-digitizer
no-controller"

# The stalled controller costs the kernel's timeout on every request, about 45 s a run, and the
# x86-64 build meets it through the same Wine stack as the i686 one: that build leaves it out.
scenarios_for() {
    case $1 in
    linux) echo $common_scenarios $linux_scenarios ;;
    web) echo $web_scenarios ;;
    x86_64) echo $common_scenarios | sed 's/ stalled / /' ;;
    *) echo $common_scenarios ;;
    esac
}

# Sets, for scenario $1 on platform $2: options (touchpatch-uhid's), frames, limit (seconds the
# run may take) and program (touchpatch, touchpatch-cli or linux-descriptor-check); for
# touchpatch, box; for the others, arguments, and the exit status and a pattern of the output
# expected.
scenario() {
    local platform=$2
    [ "$platform" = web ] && { web_scenario "$1"; return; }
    limit=120
    program=touchpatch
    arguments=""
    case $1 in
    patched)
        options="--version 1.0.7"
        box=$success
        frames="OI SP3B00C8 SP3C0078 SP3E0100 PL" ;;
    combined-digitizer)
        options="--version 1.0.7 --combined-digitizer"
        if [ "$platform" = linux ]; then
            # hidapi gives each top-level collection of the node: the vendor one is reached.
            box=$success
            frames="OI SP3B00C8 SP3C0078 SP3E0100 PL"
        else
            # Wine's hidraw bus presents the device as one interface with the digitizer's usage
            # page, so the vendor collection is out of reach and no controller is found.
            box=""
            frames=""
        fi ;;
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
    cli-check)
        options="--ids 1BFD:1688 --version 1.0.7 --decoys 8"
        program=touchpatch-cli
        arguments="check --json"
        expected_status=5
        expected_output='^\{"command":"check","exitStatus":5,"failedStage":null,"outcome":"patch-applies","toolVersion":\{"commit":"[0-9a-f]{40}(-dirty)?","version":"[0-9]+\.[0-9]+\.[0-9]+"\},"version":"1\.0\.7","versionBytes":"312E302E37"\}$'
        frames="OI" ;;
    cli-patch)
        options="--version 1.0.7"
        program=touchpatch-cli
        arguments="patch --verbose"
        expected_status=0
        expected_output='^firmware 1\.0\.7: patched$'
        frames="OI SP3B00C8 SP3C0078 SP3E0100 PL" ;;
    cli-list)
        options="--ids 1BFD:1688 --decoys 8"
        program=touchpatch-cli
        arguments="list"
        expected_status=0
        # hidapi tells no report lengths.
        expected_output='^\* 1BFD:1688  FF00  13 '
        [ "$platform" = linux ] && expected_output='^\* 1BFD:1688  FF00  -  '
        frames="" ;;
    cli-permission)
        # The controller's node as hidraw nodes are by default, root's alone; the programs run
        # as an ordinary user.
        options="--version 1.0.7 --decoys 2"
        program=touchpatch-cli
        arguments="check"
        expected_status=6
        expected_output='^cannot open the touch controller at /dev/hidraw[0-9]+: permission denied'
        frames="" ;;
    package)
        # The .deb installed with dpkg into a writable copy of the guest's root, and its
        # touchpatch-cli run from there.
        options="--version 1.0.7"
        program=touchpatch-cli
        arguments="check --verbose"
        expected_status=5
        expected_output='^firmware 1\.0\.7: the patch applies to this firmware \(nothing written\)$'
        frames="OI" ;;
    descriptors)
        options="--version 1.0.7"
        program=linux-descriptor-check
        expected_status=0
        expected_output='^no descriptor leaked$'
        frames="OI SP3B00C8 PL" ;;
    *) return 1 ;;
    esac
}

# Sets, for web scenario $1: options and frames as scenario() does, limit, click (yes: the test
# clicks Patch once the page has read the version), probe (yes: one more read of the report straight
# through WebHID, to see how Chromium hands it), and what the page must show at the end: outcome
# (the outcome's name, "" for no run), message (the program's own words, "" for none) and a
# pattern of the outcome's other lines or the action (page_text).
web_scenario() {
    program=web
    limit=300
    click=yes
    probe=""
    # The page reads the version when it finds the controller, before anything is written.
    case $1 in
    patched)
        options="--version 1.0.7"
        frames="OI OI SP3B00C8 SP3C0078 SP3E0100 PL"
        outcome=patched message=$success page_text='^firmware 1\.0\.7: patched$' probe=yes ;;
    no-patch-needed)
        options="--version 1.0.6"
        frames="OI"
        click="" outcome=no-patch-needed message="" page_text='^firmware 1\.0\.6: needs no patch$' ;;
    parameter-refused)
        options="--version 1.0.8 --refuse-parameter 3C"
        frames="OI OI SP3B00C8 SP3C0078 SP3C0078 SP3C0078 SP3C0078"
        outcome=patch-error message="Patch error." page_text='parameter 0x3C was not acknowledged' ;;
    unplugged)
        # Unplugged right after taking the second parameter, as on the other platforms.
        options="--vanish-after 4"
        frames="OI OI SP3B00C8 SP3C0078"
        outcome=patch-error message="Patch error." page_text='parameter 0x3C was not acknowledged' ;;
    behind-decoys)
        options="--ids 1BFD:1688 --version 1.0.5 --decoys 8"
        frames="OI OI SP3B00C8 SP3C0078 SP3E0100 PL"
        outcome=patched message=$success page_text='^firmware 1\.0\.5: patched$' ;;
    combined-digitizer)
        # WebHID hands each device with all its top-level collections, as hidapi does.
        options="--version 1.0.7 --combined-digitizer"
        frames="OI OI SP3B00C8 SP3C0078 SP3E0100 PL"
        outcome=patched message=$success page_text='^firmware 1\.0\.7: patched$' ;;
    no-controller)
        # The decoys with the controller's identifiers are granted; none carries its collection.
        options="--no-controller --decoys 4"
        frames=""
        click="" outcome="" message="" page_text='press Connect' ;;
    *) return 1 ;;
    esac
}

is_windows() {
    [ "$1" = i686 ] || [ "$1" = x86_64 ]
}

platform_of() {
    if [ -f "$1/touchpatch.wasm" ]; then
        echo web
    elif [ -f "$1/touchpatch.exe" ]; then
        case $(wine_loader_for "$1/touchpatch.exe") in
        */wine) echo i686 ;;
        */wine64) echo x86_64 ;;
        *) return 1 ;;
        esac
    elif [ -x "$1/touchpatch-cli" ]; then
        echo linux
    else
        return 1
    fi
}

# Runs the scenario's program, as user $1 (empty: root); sets status, and leaves its output in
# $work/output and Wine's log in $work/wine.log.
run_program() {
    local user=$1 command started
    if [ "$platform" = web ]; then
        run_page
        return
    fi
    if [ "$platform" = linux ]; then
        command=("$build/$program")
    else
        command=("$wine" "$build/$program.exe")
    fi
    [ -n "$user" ] && command=(setpriv --reuid="$user" --regid="$user" --clear-groups "${command[@]}")
    started=$(date +%s%N)
    if [ "$program" = touchpatch ] && [ "$platform" != linux ]; then
        WINEDEBUG=-all,+relay timeout $((limit + 60)) "${command[@]}" >"$work/wine.log" 2>&1 &
        local pid=$!
        watch_program "$pid" "$limit"
        # Judged later, once the device trace is complete.
        [ -z "$still_running" ] || kill "$pid" 2>/dev/null
        wait "$pid"
        status=$?
        : >"$work/output"
    else
        WINEDEBUG=-all timeout "$limit" "${command[@]}" $arguments >"$work/output" \
            2>"$work/wine.log" </dev/null
        status=$?
    fi
    echo "${user:+as user $user: }$program $arguments: exit status $status, after $((($(date +%s%N) - started) / 1000000)) ms (box time included)"
    tr -d '\r' <"$work/output" | sed 's/^/  | /'
}

# Drives the page in a Chromium of its own, served from the lab on localhost, where the policy
# grants it the controller's identifiers. Sets status; the page's view is left in $work/page.json,
# its screenshot beside the scenario's log.
run_page() {
    local started
    started=$(date +%s%N)
    /usr/bin/python3 "$here/lib/drive-page.py" http://localhost:8000/ ${click:+--patch} ${probe:+--probe-report} \
        --screenshot "$results/web.$case_name.png" --timeout "$limit" --expect-outcome "$outcome" \
        --expect-message "$message" --expect-text "$page_text" >"$work/page.json" 2>&1
    status=$?
    echo "Chromium and the page: exit status $status, after $((($(date +%s%N) - started) / 1000000)) ms"
}

# Once per guest, before the web scenarios: the loopback interface up, the policy that grants
# http://localhost:8000 the controllers' identifiers in an overlay over Chromium's /etc (the host's
# root is read-only here), and the page served from the lab.
prepare_web() {
    local site=$1 overlay=/tmp/chromium-etc
    ip link set lo up || return 1
    insmod "/lib/modules/$(uname -r)/kernel/fs/overlayfs/overlay.ko" 2>/dev/null
    mkdir -p "$overlay/upper/policies/managed" "$overlay/work"
    cp "$here/webhid-policy.json" "$overlay/upper/policies/managed/touchpatch.json"
    mount -t overlay overlay -o "lowerdir=/etc/chromium,upperdir=$overlay/upper,workdir=$overlay/work" \
        /etc/chromium || return 1
    "$here/serve-web.sh" "$site" 8000 >/tmp/http-server.log 2>&1 &
    local _
    for _ in $(seq 100); do
        /usr/bin/python3 -c 'import urllib.request; urllib.request.urlopen("http://localhost:8000/")' \
            2>/dev/null && return 0
        sleep 0.1
    done
    echo "the page's server did not start: $(cat /tmp/http-server.log)"
    return 1
}

# Installs the build's .deb with dpkg into an overlay of the guest's root held in memory, and
# makes that root's programs the ones to run.
install_package() {
    local root=$work/overlay
    insmod "/lib/modules/$(uname -r)/kernel/fs/overlayfs/overlay.ko" 2>/dev/null
    mkdir -p "$root/upper" "$root/work" "$root/root"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$root/upper,workdir=$root/work" \
        "$root/root" || fail "cannot mount an overlay of the root"
    for folder in dev sys proc; do mount --bind "/$folder" "$root/root/$folder"; done
    mount -t tmpfs tmpfs "$root/root/tmp"
    cp "$build/touchpatch.deb" "$root/root/tmp/"
    chroot "$root/root" dpkg --no-triggers -i /tmp/touchpatch.deb 2>&1 | sed 's/^/  dpkg: /'
    [ ${PIPESTATUS[0]} -eq 0 ] || fail "dpkg -i failed"
    chroot "$root/root" dpkg -L touchpatch | sed 's/^/  installed: /'
    grep -q KERNELS "$root/root/usr/lib/udev/rules.d/70-touchpatch.rules" ||
        fail "the udev rule is not installed"
    chroot "$root/root" man -w touchpatch-cli >/dev/null 2>&1 || echo "  (man finds no page)"
    mkdir -p "$work/installed"
    printf '#!/bin/sh\nexec chroot %s /usr/bin/touchpatch-cli "$@"\n' "$root/root" \
        >"$work/installed/touchpatch-cli"
    chmod +x "$work/installed/touchpatch-cli"
    build=$work/installed
}

# The devices of scenario $1: its uhid options without those that only change how the controller
# behaves. Scenarios with the same devices, one after another, share a Wine session.
devices_of() {
    scenario "$1" "$platform" || return 1
    local word skip="" key=""
    for word in $options; do
        if [ -n "$skip" ]; then skip=""; continue; fi
        case $word in
        --version | --refuse-parameter | --vanish-after | --silent | --garble) skip=yes ;;
        --read-errors | --stall | --refuse-closing) ;;
        *) key+=" $word" ;;
        esac
    done
    echo "${key:- (default)}"
}

# Starts touchpatch-uhid with the devices and behaviour of the current scenario. Sets uhid.
start_devices() {
    rm -f "$work/ready"
    "$uhid_tool" $options --trace "$trace" --ready "$work/ready" --next "$work/next" \
        >"$work/uhid.log" 2>&1 &
    uhid=$!
    wait_for_devices
}

# Moves the devices on to the behaviour of options $1, with trace $2: ends the current trace.
next_devices() {
    rm -f "$work/ready"
    echo "$1 --trace $2 --ready $work/ready --next $work/next" >"$work/next"
    kill -HUP "$uhid" 2>/dev/null
    wait_for_devices
}

wait_for_devices() {
    local _
    for _ in $(seq 300); do
        [ -s "$work/ready" ] || ! kill -0 "$uhid" 2>/dev/null && break
        sleep 0.1
    done
    [ -s "$work/ready" ] || { echo "the uhid devices did not come up: $(cat "$work/uhid.log")"; return 1; }
    echo "devices (serial, node, trace path):"
    sed 's/^/  /' "$work/ready"
}

# Removes the devices, which ends the last scenario's trace. Sets uhid_status.
stop_devices() {
    [ -n "$uhid" ] || return
    kill "$uhid" 2>/dev/null
    wait "$uhid"
    uhid_status=$?
    uhid=""
}

# Judges the current scenario's run, once its device trace is complete. Exits 1 on a failure.
judge_scenario() {
    echo "device trace:"
    sed 's/^/  /' "$trace"
    [ -z "$still_running" ] || fail "still running after $limit s (shown:$shown)"
    [ "$uhid_status" -eq 0 ] || fail "touchpatch-uhid ended with status $uhid_status: $(cat "$work/uhid.log")"
    grep -q ' end clean$' "$trace" || fail "the device trace does not end clean"
    local controller decoy_writes
    controller=$(awk '$4 == "controller" {print $3}' "$work/devices")
    decoy_writes=$(awk -v controller="$controller" '$2 == "write" && $NF != controller' "$trace")
    [ -z "$decoy_writes" ] || fail "written to a decoy: $decoy_writes"

    sent=$(trace_frames "$trace")
    if [ "$platform" = web ]; then
        check_frames
        echo "the page's log:"
        /usr/bin/python3 -c 'import json, sys; text = open(sys.argv[1]).read(); run = json.JSONDecoder().raw_decode(text[text.index("{"):])[0]; print((run.get("patched") or run.get("loaded") or {}).get("log", ""))' \
            "$work/page.json" 2>/dev/null | sed 's/^/  | /'
        echo "the browser's run:"
        sed 's/^/  /' "$work/page.json"
        [ "$status" -eq 0 ] || fail "the page did not show what was expected: $(grep '^FAIL' "$work/page.json" | head -3 | tr '\n' ' ')"
        echo "ok ($case_name): the page says ${message:-no message}, outcome ${outcome:-none}"
    elif [ "$program" != touchpatch ]; then
        check_frames
        [ "$status" -eq "$expected_status" ] || fail "exit status $status, expected $expected_status"
        tr -d '\r' <"$work/output" | grep -Eq "$expected_output" ||
            fail "no output line matches $expected_output"
        echo "ok ($case_name): exit status $status"
    elif [ "$platform" = linux ]; then
        # The Linux touchpatch shows its message on the terminal.
        check_frames
        local expected=""
        [ -n "$box" ] && expected="[MESSAGE] $box"
        [ "$(cat "$work/output")" = "$expected" ] ||
            fail "printed '$(cat "$work/output")', expected '$expected'"
        [ "$status" -eq 0 ] || fail "exit status $status"
        echo "ok ($case_name): exit status 0, message: ${box:-none}"
    else
        check_run "$work/wine.log"
    fi
}

# Runs the current scenario's program. Sets status, shown, closed, still_running.
run_scenario_program() {
    shown=""
    closed=""
    still_running=""
    if [ "$case_name" = package ]; then
        install_package
        run_program ""
    elif [ "$case_name" = cli-permission ]; then
        # hidraw nodes are made 0600 root:root; nobody (65534) may not open them. The programs
        # run from a folder of the guest's own, which that user may surely enter.
        local own
        own=$(mktemp -d)
        chmod 755 "$own"
        cp "$build/touchpatch" "$build/touchpatch-cli" "$own/"
        build=$own
        run_program 65534
        local cli_status=$status
        cp "$work/output" "$work/cli-output"
        program=touchpatch arguments="" run_program 65534
        [ $status -eq 0 ] || fail "touchpatch as an ordinary user: exit status $status"
        [ ! -s "$work/output" ] || fail "touchpatch as an ordinary user printed something"
        status=$cli_status
        cp "$work/cli-output" "$work/output"
    else
        run_program ""
    fi
}

# Runs the current scenario, the $1th of its group, whose first is $2: on devices and, under Wine,
# in a session of its own when it is the first; else on the group's, behaving anew. Returns 1
# when the devices or the session did not come up.
start_scenario() {
    if [ "$1" -eq 0 ]; then
        start_devices || return 1
        if is_windows "$platform"; then
            start_display
            # The session starts after the devices exist: Wine sees no hotplug without udevd. Its
            # server stays until the group ends; else it would stop a few seconds after wineboot,
            # and each program would start the whole session again.
            local started
            started=$(date +%s%N)
            "$wineserver" -p
            WINEDEBUG=-all timeout 300 "$wine" wineboot >/dev/null 2>&1 ||
                { echo "FAIL ($case_name): the Wine session did not start"; return 1; }
            echo "Wine session up in $((($(date +%s%N) - started) / 1000000)) ms"
        fi
    else
        echo "on the devices${wine:+ and in the Wine session} of $platform.$2, behaving anew"
        cat "$work/next.log"
        grep -q '^FAIL' "$work/next.log" && return 1
    fi
    cp "$work/ready" "$work/devices"
    run_scenario_program
}

# Scenarios $4... with one build's programs, inside the guest, one after another on the same
# devices and, under Wine, in one Wine session started after the devices exist. Each leaves its
# log in RESULTS/<platform>.<scenario>.log and its exit status (0: passed) in .status.
run_group() {
    build=$1
    uhid_tool=$2
    results=$3
    shift 3
    local names=("$@") index log next
    uhid=""
    uhid_status=0
    xvfb=""
    platform=$(platform_of "$build") || fail "$build holds no programs"
    ! is_windows "$platform" || wine=$(wine_loader_for "$build/touchpatch.exe")
    work=$(mktemp -d)
    cleanup_group() {
        ! is_windows "$platform" || "$wineserver" -k 2>/dev/null
        [ -n "$uhid" ] && kill "$uhid" 2>/dev/null && wait "$uhid"
        [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    }
    trap cleanup_group EXIT

    for index in "${!names[@]}"; do
        case_name=${names[$index]}
        log=$results/$platform.$case_name
        scenario "$case_name" "$platform" || fail "unknown scenario $case_name"
        trace=$log.trace
        if ! start_scenario "$index" "${names[0]}" >"$log.log" 2>&1; then
            # Without its devices or session, the rest of the group cannot run either.
            echo 1 >"$log.status"
            for next in "${names[@]:$index+1}"; do
                echo "FAIL ($next): not run, $platform.$case_name could not start" >"$results/$platform.$next.log"
                echo 1 >"$results/$platform.$next.status"
            done
            return
        fi
        # The trace is complete once the devices behave as the next scenario's, or are gone.
        if [ "$index" -eq $((${#names[@]} - 1)) ]; then
            ! is_windows "$platform" || "$wineserver" -k 2>/dev/null
            stop_devices
        else
            next=${names[$index + 1]}
            next_devices "$(scenario "$next" "$platform" && echo "$options")" \
                "$results/$platform.$next.trace" >"$work/next.log" 2>&1 ||
                echo "FAIL: the devices did not take the next scenario" >>"$work/next.log"
        fi
        ! is_windows "$platform" || cp "$work/wine.log" "$log.wine.log" 2>/dev/null
        (judge_scenario) >>"$log.log" 2>&1
        echo $? >"$log.status"
    done
}

# Inside the guest: every scenario with every build. Under Wine, scenarios whose devices are the
# same, one after another, run as one group in one Wine session. Wine reads its prefix from the
# guest's memory: read over 9p, its 1.3 GB made every Wine program start take seconds more. The
# copy is made while the Linux builds run, which need no Wine.
guest() {
    local results=$1 uhid_tool=$2 build name log platform copier="" started
    shift 2
    local builds=() chosen=() group=() key last_key ordered=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do builds+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    chosen=("$@")
    for build in "${builds[@]}"; do [ "$(platform_of "$build")" = linux ] && ordered+=("$build"); done
    for build in "${builds[@]}"; do [ "$(platform_of "$build")" = web ] && ordered+=("$build"); done
    for build in "${builds[@]}"; do is_windows "$(platform_of "$build")" && ordered+=("$build"); done
    if [ -d "$results/prefix" ] && is_windows "$(platform_of "${ordered[-1]}")"; then
        started=$SECONDS
        (cp -a "$results/prefix" /dev/shm/touchpatch-prefix &&
            echo "prefix copied into memory in $((SECONDS - started)) s") &
        copier=$!
    fi
    export WINEPREFIX=/dev/shm/touchpatch-prefix
    for build in "${ordered[@]}"; do
        platform=$(platform_of "$build")
        if is_windows "$platform" && [ -n "$copier" ]; then
            wait "$copier" || { echo "cannot copy the prefix into memory"; return 1; }
            copier=""
        fi
        if [ "$platform" = web ]; then
            prepare_web "$build" || { echo "the web page cannot be served"; return 1; }
        fi
        group=()
        last_key=""
        for name in ${chosen[@]:-$(scenarios_for "$platform")} ""; do
            if [ -n "$name" ]; then
                case " $(scenarios_for "$platform") " in *" $name "*) ;; *) continue ;; esac
                # Only Wine has a session to share: elsewhere each scenario gets devices of its own.
                if is_windows "$platform"; then key=$(devices_of "$name"); else key=$name; fi
                if [ ${#group[@]} -eq 0 ] || [ "$key" = "$last_key" ]; then
                    group+=("$name")
                    last_key=$key
                    continue
                fi
            fi
            [ ${#group[@]} -gt 0 ] || continue
            started=$SECONDS
            run_and_retry "$build" "$uhid_tool" "$results" "${group[@]}"
            echo "($((SECONDS - started)) s)"
            group=("$name")
            last_key=$key
        done
    done
}

# Runs a group, then each of its scenarios that failed as though Wine had not shown a box that
# the program asked for, or its session had not started, once more on its own: under the
# emulator, a loaded machine can do that. Both logs are kept. A wrong frame, text or status is
# never retried.
run_and_retry() {
    local build=$1 uhid_tool=$2 results=$3 name log
    shift 3
    if [ $# -gt 1 ]; then
        echo "=== $platform $* (one after another on the same devices and Wine session)"
    else
        echo "=== $platform $*"
    fi
    (run_group "$build" "$uhid_tool" "$results" "$@")
    for name in "$@"; do
        log=$results/$platform.$name
        [ -f "$log.log" ] || echo "FAIL ($name): not run, the group ended before it" >"$log.log"
        if [ "$(cat "$log.status" 2>/dev/null)" != 0 ] && tail -1 "$log.log" | grep -Eq \
            'windows shown:.*expected only the box|no box appeared|Wine session did not start|not run, '; then
            mv "$log.log" "$log.first-try.log"
            (run_group "$build" "$uhid_tool" "$results" "$name")
            mv "$log.log" "$log.retry.log"
            { echo "(retried: the first try ended with: $(tail -1 "$log.first-try.log"))"; cat "$log.retry.log"; } >"$log.log"
            rm -f "$log.retry.log"
        fi
        if [ "$(cat "$log.status" 2>/dev/null)" = 0 ]; then echo ok >"$log.result"; else echo FAIL >"$log.result"; fi
        echo "$platform $name: $(tail -1 "$log.log")"
    done
}

run() {
    local results=$1 uhid_tool=$2 build platform
    shift 2
    local builds=() rest=() windows=""
    while [ $# -gt 0 ] && [ "$1" != -- ]; do builds+=("$(realpath "$1")"); shift; done
    rest=("$@")
    [ ${#builds[@]} -gt 0 ] || fail "no build folder given"
    for build in "${builds[@]}"; do
        platform=$(platform_of "$build") ||
            fail "$build holds no programs: build the host and windows presets first"
        if [ "$platform" = web ]; then
            require_tools /usr/bin/chromium /usr/bin/python3
        elif [ "$platform" != linux ]; then
            windows=yes
            [ -f "$build/touchpatch-cli.exe" ] || fail "$build/touchpatch-cli.exe is missing"
            require_tools "$(wine_loader_for "$build/touchpatch.exe")"
        fi
    done
    [ -x "$uhid_tool" ] || fail "$uhid_tool is missing: build the host preset first"
    require_tools Xvfb xdotool setpriv
    mkdir -p "$results"
    results=$(realpath "$results")
    rm -rf "$results"/prefix "$results"/lab "$results"/*.log "$results"/*.result "$results"/*.trace

    local started
    if [ -n "$windows" ]; then
        require_tools "$wineserver"
        # One prefix for the whole boot, made here where Wine starts fast. Wine 8.0 starts its
        # hidraw bus only with SDL off (no 64-bit libSDL2 here); DisableInput keeps /dev/input
        # devices, which have no identifiers, off the HID bus.
        export WINEPREFIX=$results/prefix
        started=$(date +%s)
        DISPLAY= make_prefix /usr/lib/wine/wine64 \
            'HKLM\System\CurrentControlSet\Services\winebus' 'Enable SDL' REG_DWORD 0 \
            'HKLM\System\CurrentControlSet\Services\winebus' DisableInput REG_DWORD 1
        echo "prefix made in $(($(date +%s) - started)) s"
    fi

    # The guest mounts its own /tmp, /run and /root, which may hide the source and build trees:
    # what it runs comes along in the work folder.
    local lab=$results/lab guest_builds=() program
    mkdir -p "$lab/scripts/lib" "$lab/bin"
    cp "$here/kernel-e2e.sh" "$lab/scripts/"
    cp "$here/lib/wine-run.sh" "$here/lib/watch-windows.py" "$here/lib/drive-page.py" "$lab/scripts/lib/"
    cp "$here/serve-web.sh" "$here/../packaging/web/webhid-policy.json" "$lab/scripts/"
    cp "$uhid_tool" "$lab/bin/"
    for build in "${builds[@]}"; do
        platform=$(platform_of "$build")
        mkdir -p "$lab/bin/$platform"
        for program in touchpatch.exe touchpatch-cli.exe touchpatch touchpatch-cli \
            linux-descriptor-check; do
            [ -f "$build/$program" ] && cp "$build/$program" "$lab/bin/$platform/"
        done
        if [ "$platform" = linux ]; then
            local package
            package=$(ls "$build"/touchpatch_*.deb 2>/dev/null | tail -1)
            [ -n "$package" ] || fail "no .deb in $build: cmake --build --preset host --target package"
            cp "$package" "$lab/bin/$platform/touchpatch.deb"
        fi
        [ "$platform" = web ] && cp "$build"/* "$lab/bin/$platform/"
        guest_builds+=("$lab/bin/$platform")
    done
    # Open to the ordinary user whom the permission scenario runs as.
    chmod -R a+rX "$lab"

    started=$(date +%s)
    # Memory enough for Wine's prefix held in the guest's memory.
    "$here/kernel-lab.sh" --timeout "${TOUCHPATCH_LAB_TIMEOUT:-2400}" --memory 6144 "$results" \
        "$lab/scripts/kernel-e2e.sh" guest "$results" "$lab/bin/$(basename "$uhid_tool")" \
        "${guest_builds[@]}" "${rest[@]}"
    local status=$?
    echo "guest ran $(($(date +%s) - started)) s, status $status"
    return $status
}

check() {
    local results=$1 platform=$2 name=$3
    [ -f "$results/$platform.$name.log" ] || fail "no run of $platform $name (did the guest boot?)"
    cat "$results/$platform.$name.log"
    [ "$(cat "$results/$platform.$name.result" 2>/dev/null)" = ok ]
}

command=${1:-}
shift || true
case $command in
run) run "$@" ;;
guest) guest "$@" ;;
check) check "$@" ;;
list) scenarios_for "${1:-}" ;;
*) echo "usage: kernel-e2e.sh run|check|list ..." >&2; exit 2 ;;
esac
