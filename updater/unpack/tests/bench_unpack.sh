#!/usr/bin/env bash
# Unpacking speed over base-like data (100 MB by default): the suite's VXZ
# unpacker beside `xz -d` and `gzip -d` of the same data, and the block LZ
# decompressor beside `gzip -d`.
#
#   bench_unpack [MEGABYTES]     (LYR_BENCH_QUICK=1: 10)
#
# Best of three runs each; MB/s of unpacked bytes and ratios of the times.
# The suite's programs are i386 (maybe emulated), xz and gzip native: compare
# ratios taken on the same machine.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
TOOL="$BUILD/testkit/updater/lyrupd_tool"
FIXTURE="$BUILD/updater/unpack/tests/updunpack_fixture"
for program in "$TOOL" "$FIXTURE"; do
    [ -x "$program" ] || { echo "bench_unpack: $program is not built" >&2; exit 2; }
done
# shellcheck source=/dev/null
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
if bench_quick; then megabytes="${1:-10}"; else megabytes="${1:-100}"; fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/lyr-unpack.XXXXXX")"
trap 'rm -rf "$dir"' EXIT
"$FIXTURE" "$dir" "$megabytes"
xz -6 -T1 -c "$dir/data" > "$dir/data.xz"
gzip -6 -c "$dir/data" > "$dir/data.gz"
bytes="$(stat -c %s "$dir/data")"

vxz_run() { "$TOOL" vxz "$dir/data.vxz" "$dir/out" 2>/dev/null; }
lz_run() { "$TOOL" lz unpack "$bytes" < "$dir/data.lz" > /dev/null; }
xz_run() { xz -d -c "$dir/data.xz" > /dev/null; }
gzip_run() { gzip -d -c "$dir/data.gz" > /dev/null; }

vxz_run
cmp -s "$dir/data" "$dir/out" || { echo "bench_unpack: VXZ result differs" >&2; exit 1; }
vxz_seconds="$(bench_best_of_three vxz_run)"
lz_seconds="$(bench_best_of_three lz_run)"
xz_seconds="$(bench_best_of_three xz_run)"
gzip_seconds="$(bench_best_of_three gzip_run)"

awk -v bytes="$bytes" -v v="$vxz_seconds" -v l="$lz_seconds" -v x="$xz_seconds" -v g="$gzip_seconds" \
    -v vs="$(stat -c %s "$dir/data.vxz")" -v ls="$(stat -c %s "$dir/data.lz")" \
    -v xs="$(stat -c %s "$dir/data.xz")" -v gs="$(stat -c %s "$dir/data.gz")" 'BEGIN {
    mb = bytes / 1048576
    printf "data: %.1f MB; packed sizes: vxz %.1f%%, lz %.1f%%, xz %.1f%%, gzip %.1f%%\n", mb,
           100 * vs / bytes, 100 * ls / bytes, 100 * xs / bytes, 100 * gs / bytes
    printf "VXZ unpack (lyrupd_tool vxz): %.3f s, %.1f MB/s\n", v, mb / v
    printf "xz -d:                        %.3f s, %.1f MB/s\n", x, mb / x
    printf "LZ unpack (lyrupd_tool lz):   %.3f s, %.1f MB/s\n", l, mb / l
    printf "gzip -d:                      %.3f s, %.1f MB/s\n", g, mb / g
    printf "ratio VXZ / xz -d time:   %.3f\n", v / x
    printf "ratio VXZ / gzip -d time: %.3f\n", v / g
    printf "ratio LZ / gzip -d time:  %.3f\n", l / g
}'
bench_ratio bench_unpack "VXZ unpack of $megabytes MB / xz -d" "$vxz_seconds" "$xz_seconds" native:xz
bench_ratio bench_unpack "VXZ unpack of $megabytes MB / gzip -d" "$vxz_seconds" "$gzip_seconds" native:gzip
bench_ratio bench_unpack "LZ unpack of $megabytes MB / gzip -d" "$lz_seconds" "$gzip_seconds" native:gzip
