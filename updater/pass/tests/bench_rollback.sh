#!/usr/bin/env bash
# Rolling back an update of 2,000 replaced files (64 MB) beside copying the
# same kept copies over the product with cp -a followed by sync: the rollback
# checks every copy's MD5, keeps undo copies and syncs each file it writes.
#
#   bench_rollback [FILES] [BYTES_PER_FILE]     (LYR_BENCH_QUICK=1: 200 files)
#
# Takes the best of three runs of each (the state is rebuilt, untimed, before
# every run) and reports the times and their ratio. Numbers taken on a shared
# machine are noisy: compare ratios.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
STATE="$BUILD/updater/pass/tests/updrollback_state"
KIT="$BUILD/testkit/updkit/lyrkit_upd"
for program in "$STATE" "$KIT"; do
    [ -x "$program" ] || { echo "bench_rollback: $program is not built" >&2; exit 2; }
done
# shellcheck source=/dev/null
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
if bench_quick; then default_files=200; else default_files=2000; fi
files="${1:-$default_files}"
size="${2:-32768}"

dir="$(mktemp -d "${TMPDIR:-/tmp}/lyr-rollback.XXXXXX")"
trap 'rm -rf "$dir"' EXIT

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", b - a}'; }
smaller() { awk -v t="$1" -v b="$2" 'BEGIN {exit !(b == "" || t < b)}'; }

rollback_seconds=""
copy_seconds=""
for round in 1 2 3; do
    "$STATE" "$dir" "$files" "$size"
    sync
    start="$(bench_now)"
    result="$("$KIT" rollback "$dir/settings.conf" rollbackInfo="$dir/work/rollback.conf" noLog=1 | tail -n 1)"
    end="$(bench_now)"
    [ "$result" = "result 0" ] || { echo "bench_rollback: rollback gave '$result'" >&2; exit 1; }
    took="$(elapsed "$start" "$end")"
    if smaller "$took" "$rollback_seconds"; then rollback_seconds="$took"; fi

    "$STATE" "$dir" "$files" "$size"
    sync
    start="$(bench_now)"
    cp -a "$dir/work/update/rollback/bases/." "$dir/product/bases/"
    sync
    end="$(bench_now)"
    took="$(elapsed "$start" "$end")"
    if smaller "$took" "$copy_seconds"; then copy_seconds="$took"; fi
done

awk -v n="$files" -v s="$size" -v r="$rollback_seconds" -v c="$copy_seconds" 'BEGIN {
    printf "files: %d of %d bytes (%.1f MB)\n", n, s, n * s / 1048576
    printf "rollback:         %.3f s\n", r
    printf "cp -a and sync:   %.3f s\n", c
    printf "ratio rollback / cp -a and sync: %.2f (aim: at most 2)\n", r / c
}'
bench_ratio bench_rollback "rollback of $files replaced files / cp -a + sync" "$rollback_seconds" "$copy_seconds" native:cp
