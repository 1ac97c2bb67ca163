#!/usr/bin/env bash
# Scan cost against the size of the bases.
#
#   bench_scan_bases [FILES]     (default 2000 small files; LYR_BENCH_QUICK=1:
#                                 the kit's bases and the largest only)
#
# Writes a corpus of small clean files and the kit's bases directory as it is
# and grown by 9,000, 90,000 and 900,000 never-matching file entries. For each
# size it reports the base load time (the driver on an empty folder), the
# driver's peak resident memory, and the scan time of the corpus (the driver
# given the corpus five times, less its load, divided by five), each the best
# of three runs, with the scan time as a ratio to the kit's bases and to a
# loop that reads exactly the bytes the scan reads (lyrkit_readloop). The
# RATIO lines give the load and the scan of the largest bases apart.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
DRIVER="$BUILD/testkit/driver/lyrscan-driver"
CORPUS_TOOL="$BUILD/testkit/driver/lyrkit_corpus"
READ_LOOP="$BUILD/testkit/driver/lyrkit_readloop"
BASES_TOOL="$BUILD/testkit/basekit/lyrkit_bases"
# shellcheck source=/dev/null
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
FILES="${1:-2000}"
if bench_quick; then SIZES=(0 900000); else SIZES=(0 9000 90000 900000); fi

for tool in "$DRIVER" "$CORPUS_TOOL" "$READ_LOOP" "$BASES_TOOL"; do
    [ -x "$tool" ] || { echo "bench_scan_bases: $tool is not built" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench_scan_bases: /usr/bin/time is missing" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/lyr-bases-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/empty"
# Small files: about 4 KB each.
"$CORPUS_TOOL" "$work/corpus" "$FILES" "$(( (FILES * 4 + 1023) / 1024 ))" > /dev/null
for size in "${SIZES[@]}"; do "$BASES_TOOL" "$work/bases$size" --extra-entries "$size"; done

bases=""
run_driver() {
    local rc=0
    "$DRIVER" --quiet --bases "$bases" "$@" > "$work/out" 2>/dev/null || rc=$?
    if [ "$rc" != 0 ]; then
        echo "bench_scan_bases: the driver reported findings or errors (exit $rc) with $bases:" >&2
        head -5 "$work/out" >&2
        exit 1
    fi
}
ROUNDS=5
load_only() { run_driver "$work/empty"; }
scan_corpus() {
    local args=() i
    for ((i = 0; i < ROUNDS; ++i)); do args+=("$work/corpus"); done
    run_driver "${args[@]}"
}
read_scanned() { find "$work/corpus" -type f -print0 | xargs -0 "$READ_LOOP"; }

read_scanned
loop_seconds="$(bench_best_of_three read_scanned)"
printf 'corpus: %d files, %.1f MB; reading the bytes the scan reads: %.3f s\n' \
    "$(find "$work/corpus" -type f | wc -l)" \
    "$(find "$work/corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s / 1048576}')" "$loop_seconds"
printf '%10s %10s %10s %12s %10s %12s\n' "entries" "load s" "RSS MB" "scan s" "vs kit" "vs read"
kit_scan=""
kit_load=""
for size in "${SIZES[@]}"; do
    bases="$work/bases$size"
    load_seconds="$(bench_best_of_three load_only)"
    total_seconds="$(bench_best_of_three scan_corpus)"
    /usr/bin/time -o "$work/rss" -f '%M' "$DRIVER" --quiet --bases "$bases" "$work/corpus" > /dev/null 2>&1 || true
    rss_kb="$(tail -1 "$work/rss")"
    scan_seconds="$(awk -v t="$total_seconds" -v l="$load_seconds" -v n="$ROUNDS" \
        'BEGIN {d = (t - l) / n; if (d < 0.0001) d = 0.0001; printf "%.4f", d}')"
    [ -n "$kit_scan" ] || kit_scan="$scan_seconds"
    [ -n "$kit_load" ] || kit_load="$load_seconds"
    awk -v n="$size" -v l="$load_seconds" -v m="$rss_kb" -v s="$scan_seconds" -v k="$kit_scan" -v r="$loop_seconds" \
        'BEGIN {printf "%10d %10.3f %10.1f %12.4f %9.2fx %11.2fx\n", n, l, m / 1024, s, s / k, s / r}'
done

largest="${SIZES[${#SIZES[@]} - 1]}"
more="$largest more entries"
bench_ratio bench_scan_bases "scan of $FILES small files, $more / the kit's bases" "$scan_seconds" "$kit_scan" i386
bench_ratio bench_scan_bases "scan of $FILES small files, $more / i386 read of the bytes it scans" \
    "$scan_seconds" "$loop_seconds" i386
bench_ratio bench_scan_bases "base load, $more / the kit's bases" "$load_seconds" "$kit_load" i386
