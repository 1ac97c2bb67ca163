#!/usr/bin/env bash
# Applying differences: a base difference with flags 1|4 over a packed OXM base
# of 64 MB (LZMA table, every block unpacked, rebuilt and packed again) and an
# XML difference set over a 20 MB index, each beside `cp` of its result.
#
#   bench_basediff [BASE_MB [INDEX_MB]]     (LYR_BENCH_QUICK=1: 8 and 5)
#
# Best of three runs each; ratios of the times to cp's. The suite's programs are
# i386 (maybe emulated), cp native: compare ratios taken on the same machine.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
TOOL="$BUILD/testkit/updater/lyrupd_tool"
FIXTURE="$BUILD/updater/unpack/tests/upddiff_fixture"
for program in "$TOOL" "$FIXTURE"; do
    [ -x "$program" ] || { echo "bench_basediff: $program is not built" >&2; exit 2; }
done
# shellcheck source=/dev/null
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
if bench_quick; then base_mb="${1:-8}"; index_mb="${2:-5}"; else base_mb="${1:-64}"; index_mb="${2:-20}"; fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/lyr-basediff.XXXXXX")"
trap 'rm -rf "$dir"' EXIT
"$FIXTURE" "$dir" "$base_mb" "$index_mb"

diff_run() { "$TOOL" diff "$dir/base.old" "$dir/base.diff" "$dir/base.out" 2>/dev/null; }
base_cp_run() { cp "$dir/base.new" "$dir/base.copy"; }
xml_run() { "$TOOL" xmldiff "$dir/index.old" "$dir/index.vxd" "$dir/index.out" 2>/dev/null; }
index_cp_run() { cp "$dir/index.new" "$dir/index.copy"; }

diff_run
cmp -s "$dir/base.new" "$dir/base.out" || { echo "bench_basediff: rebuilt base differs" >&2; exit 1; }
xml_run
cmp -s "$dir/index.new" "$dir/index.out" || { echo "bench_basediff: rebuilt index differs" >&2; exit 1; }
diff_seconds="$(bench_best_of_three diff_run)"
base_cp_seconds="$(bench_best_of_three base_cp_run)"
xml_seconds="$(bench_best_of_three xml_run)"
index_cp_seconds="$(bench_best_of_three index_cp_run)"

awk -v d="$diff_seconds" -v bc="$base_cp_seconds" -v x="$xml_seconds" -v ic="$index_cp_seconds" \
    -v bm="$base_mb" -v im="$index_mb" -v bs="$(stat -c %s "$dir/base.new")" -v ds="$(stat -c %s "$dir/base.diff")" \
    -v is="$(stat -c %s "$dir/index.new")" -v vs="$(stat -c %s "$dir/index.vxd")" 'BEGIN {
    printf "base: %d MB unpacked, %.1f MB packed, difference %.1f KB\n", bm, bs / 1048576, ds / 1024
    printf "index: %.1f MB, difference set %.1f KB\n", is / 1048576, vs / 1024
    printf "base difference (lyrupd_tool diff, flags 1|4): %.3f s\n", d
    printf "cp of the new base:                           %.3f s\n", bc
    printf "index difference (lyrupd_tool xmldiff):       %.3f s\n", x
    printf "cp of the new index:                          %.3f s\n", ic
    printf "ratio base difference / cp:  %.1f\n", d / bc
    printf "ratio index difference / cp: %.1f\n", x / ic
}'
bench_ratio bench_basediff "base difference over a $base_mb MB base / cp of the result" "$diff_seconds" "$base_cp_seconds" native:cp
bench_ratio bench_basediff "index difference over a $index_mb MB index / cp of the result" "$xml_seconds" "$index_cp_seconds" native:cp
