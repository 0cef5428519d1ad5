#!/usr/bin/env bash
# Checks that the README, the users' README and the manual page tell every exit status and outcome
# of the outcome table, and none that it no longer has.
# usage: check-docs.sh SOURCE_DIR OUTCOME_TABLE...
#   OUTCOME_TABLE: the build's outcome-table, which prints the table (after an emulator in a cross
#   build)
set -uo pipefail
source_dir=$1
shift
table=("$@")
failed=0
fail() { echo "FAIL: $*"; failed=1; }

lines=$("${table[@]}") || { echo "FAIL: ${table[*]} failed"; exit 1; }
statuses=$(awk '$1 == "status" {print $2}' <<<"$lines")
outcomes=$(awk '$1 == "outcome" {print $2}' <<<"$lines")
[ -n "$statuses" ] && [ -n "$outcomes" ] || { echo "FAIL: no statuses or outcomes in the table"; exit 1; }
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
[ $failed -eq 0 ] && echo "ok: the documents agree with the outcome table"
exit $failed
