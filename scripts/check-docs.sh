#!/usr/bin/env bash
# Checks that the README, the users' README and the manual page tell the same exit statuses and
# JSON outcomes as touchpatch-cli --help, and none that it no longer has.
# usage: check-docs.sh TOUCHPATCH_CLI SOURCE_DIR
set -uo pipefail
cli=$1
source_dir=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

help=$("$cli" --help) || { echo "FAIL: $cli --help failed"; exit 1; }
statuses=$(sed -n 's/^  \([0-9]\)  .*/\1/p' <<<"$help")
# The outcome names: the hyphenated words, and "patched", on the lines under each status.
outcomes=$(awk '/^  [0-9]  /{s=1; next} s && /^     /{print; next} {s=0}' <<<"$help" |
    grep -oE '[a-z]+(-[a-z]+)+|\bpatched\b' | sort -u)
[ -n "$statuses" ] && [ -n "$outcomes" ] || { echo "FAIL: no statuses or outcomes in --help"; exit 1; }
echo "statuses: $(tr '\n' ' ' <<<"$statuses")"
echo "outcomes: $(tr '\n' ' ' <<<"$outcomes")"

for doc in README.md docs/USER-README.txt packaging/linux/touchpatch-cli.1; do
    text=$(sed 's/\\//g' "$source_dir/$doc")
    for status in $statuses; do
        grep -Eq "^(\| $status \||  $status  |\.B $status$)" <<<"$text" || fail "$doc: no exit status $status"
    done
    for outcome in $outcomes; do
        grep -q -- "$outcome" <<<"$text" || fail "$doc: no outcome $outcome"
    done
    for retired in patch-needed "needs the patch"; do
        grep -Eq -- "(^|[^-a-z])$retired" <<<"$text" && fail "$doc: still says $retired"
    done
done
[ $failed -eq 0 ] && echo "ok: the documents agree with --help"
exit $failed
