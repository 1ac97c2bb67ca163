#!/usr/bin/env bash
# Speed of a file transaction (copy to the rollback folder, write beside, sync,
# rename, plus its durable record) against cp -r of the same files followed by
# sync, over 200 files of 1 byte to 1 MB.
#
#   bench_transaction     (LYR_BENCH_QUICK=1: 50 files)
#
# Best of three runs each; reports MB/s and the ratio of the times. The machine
# may be shared: compare ratios, not absolute numbers.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
TOOL="$BUILD/testkit/updater/lyrupd_tool"
[ -x "$TOOL" ] || { echo "bench_transaction: $TOOL is not built" >&2; exit 2; }
# shellcheck source=/dev/null
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
if bench_quick; then count=50; else count=200; fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/lyr-txn.XXXXXX")"
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/prod" "$dir/new" "$dir/old"
python3 - "$dir" "$count" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(132)
with open(os.path.join(root, 'list'), 'w') as listing:
    for i in range(count):
        size = int(2 ** rng.uniform(0, 20))
        name = 'f%03d.bin' % i
        for folder, fill in (('old', b'o'), ('new', b'n')):
            with open(os.path.join(root, folder, name), 'wb') as f:
                f.write(fill * size)
        listing.write('1\t%s\t/bases/\t%s/prod/\t%s/new/\n' % (name, root, root))
PY
bytes="$(du -sb "$dir/new" | cut -f1)"

reset_prod() { rm -rf "$dir/prod"; cp -r "$dir/old" "$dir/prod"; sync; }
transaction_run() {
    "$TOOL" -v "%BaseFolder%=$dir/prod" transaction "$dir/list" "$dir/work/rollback/" > /dev/null 2>&1
}
copy_run() { rm -rf "$dir/copy"; cp -r "$dir/new" "$dir/copy"; sync; }

best=""; for i in 1 2 3; do
    reset_prod
    start="$(date +%s.%N)"; transaction_run; end="$(date +%s.%N)"
    took="$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}')"
    if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN {exit !(t < b)}'; then best="$took"; fi
done
transaction_seconds="$best"

copy_seconds="$(bench_best_of_three copy_run)"

awk -v n="$count" -v bytes="$bytes" -v t="$transaction_seconds" -v c="$copy_seconds" 'BEGIN {
    mb = bytes / 1048576
    printf "set: %d files, %.1f MB\n", n, mb
    printf "file transaction: %.3f s, %.1f MB/s\n", t, mb / t
    printf "cp -r + sync:     %.3f s, %.1f MB/s\n", c, mb / c
    printf "ratio (transaction time / cp -r + sync time): %.3f\n", t / c
}'
bench_ratio bench_transaction "file transaction of $count files / cp -r + sync" "$transaction_seconds" "$copy_seconds" native:cp
