#!/usr/bin/env bash
# Scan speed of the engine driver against a plain read of the same files.
#
#   bench_scan [FILES [MEGABYTES]]     (default 2000 files, 200 MB;
#                                      LYR_BENCH_QUICK=1: 500 files, 50 MB)
#
# Writes the kit's clean corpus into a temporary folder, reads it once to
# warm the page cache, then takes the best of three runs of `cat` to
# /dev/null (every byte), of the same read by an i386 program like the
# driver (lyrkit_readall), of a loop that reads only the bytes the scan reads
# (lyrkit_readloop: the first and the last 64 KB page) and of the driver with
# the test bases, and reports them in MB/s and the driver's time as a ratio
# to each read.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
DRIVER="$BUILD/testkit/driver/lyrscan-driver"
CORPUS_TOOL="$BUILD/testkit/driver/lyrkit_corpus"
READ_LOOP="$BUILD/testkit/driver/lyrkit_readloop"
READ_ALL="$BUILD/testkit/support/lyrkit_readall"
# shellcheck source=/dev/null
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
if bench_quick; then FILES="${1:-500}"; MEGABYTES="${2:-50}"; else FILES="${1:-2000}"; MEGABYTES="${2:-200}"; fi

for tool in "$DRIVER" "$CORPUS_TOOL" "$READ_LOOP" "$READ_ALL"; do
    [ -x "$tool" ] || { echo "bench_scan: $tool is not built" >&2; exit 2; }
done

corpus="$(mktemp -d "${TMPDIR:-/tmp}/lyr-corpus.XXXXXX")"
trap 'rm -rf "$corpus"' EXIT

"$CORPUS_TOOL" "$corpus" "$FILES" "$MEGABYTES" > "$corpus.info"
bytes="$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s}')"
count="$(find "$corpus" -type f | wc -l)"
rm -f "$corpus.info"

read_all() { find "$corpus" -type f -print0 | xargs -0 cat > /dev/null; }
read_all_i386() { find "$corpus" -type f -print0 | xargs -0 "$READ_ALL" > /dev/null; }
read_scanned() { find "$corpus" -type f -print0 | xargs -0 "$READ_LOOP"; }
scan_all() {
    local rc=0
    "$DRIVER" --quiet "$corpus" > "$corpus.out" 2>/dev/null || rc=$?
    if [ "$rc" != 0 ]; then
        echo "bench_scan: the driver reported findings or errors on the clean corpus (exit $rc):" >&2
        head -5 "$corpus.out" >&2
        exit 1
    fi
    rm -f "$corpus.out"
}

read_all
read_seconds="$(bench_best_of_three read_all)"
read_i386_seconds="$(bench_best_of_three read_all_i386)"
loop_seconds="$(bench_best_of_three read_scanned)"
scan_seconds="$(bench_best_of_three scan_all)"

# The same split by kind: the archives are opened and read whole, the other
# files only at their head and tail.
find "$corpus" -type f -name '*.zip' > "$corpus.archives"
find "$corpus" -type f ! -name '*.zip' > "$corpus.plain"
scan_list() {  # LIST
    local rc=0
    xargs -a "$1" -d '\n' "$DRIVER" --quiet > /dev/null 2>&1 || rc=$?
    if [ "$rc" != 0 ]; then
        echo "bench_scan: the driver reported findings or errors on $1 (exit $rc)" >&2
        exit 1
    fi
}
read_list() { xargs -a "$1" -d '\n' "$READ_LOOP"; }
scan_archives() { scan_list "$corpus.archives"; }
scan_plain() { scan_list "$corpus.plain"; }
read_archives() { read_list "$corpus.archives"; }
cat_archives() { xargs -a "$corpus.archives" -d '\n' cat > /dev/null; }
read_all_archives() { xargs -a "$corpus.archives" -d '\n' "$READ_ALL" > /dev/null; }
read_plain() { read_list "$corpus.plain"; }
plain_scan_seconds="$(bench_best_of_three scan_plain)"
plain_loop_seconds="$(bench_best_of_three read_plain)"
archive_scan_seconds="$(bench_best_of_three scan_archives)"
archive_loop_seconds="$(bench_best_of_three read_archives)"
archive_cat_seconds="$(bench_best_of_three cat_archives)"
archive_all_seconds="$(bench_best_of_three read_all_archives)"
archive_count="$(wc -l < "$corpus.archives")"
rm -f "$corpus.archives" "$corpus.plain"

awk -v bytes="$bytes" -v count="$count" -v r="$read_seconds" -v ri="$read_i386_seconds" -v l="$loop_seconds" \
    -v s="$scan_seconds" -v ps="$plain_scan_seconds" -v pl="$plain_loop_seconds" -v as="$archive_scan_seconds" -v al="$archive_loop_seconds" \
    -v ac="$archive_count" -v ac_cat="$archive_cat_seconds" -v ac_all="$archive_all_seconds" 'BEGIN {
    mb = bytes / 1048576
    printf "corpus: %d files, %.1f MB\n", count, mb
    printf "cat to /dev/null:        %.3f s, %.1f MB/s\n", r, mb / r
    printf "lyrkit_readall (i386):   %.3f s, %.1f MB/s\n", ri, mb / ri
    printf "read of the scanned bytes: %.3f s, %.1f MB/s of files\n", l, mb / l
    printf "lyrscan-driver:          %.3f s, %.1f MB/s\n", s, mb / s
    printf "ratio (scan time / cat time): %.2f\n", s / r
    printf "ratio (scan time / i386 read of every byte): %.2f\n", s / ri
    printf "ratio (scan time / time reading the same bytes): %.2f\n", s / l
    printf "of which the %d files that are not archives: scan %.3f s, same bytes %.3f s, ratio %.2f\n", count - ac, ps, pl, ps / pl
    printf "and the %d zip archives (opened, read whole): scan %.3f s, same bytes %.3f s, ratio %.2f\n", ac, as, al, as / al
    printf "the zip archives read whole: cat %.3f s (ratio %.2f), lyrkit_readall %.3f s (ratio %.2f)\n", ac_cat, as / ac_cat, ac_all, as / ac_all
}'

what="driver over $count files, $(awk -v b="$bytes" 'BEGIN {printf "%.0f", b / 1048576}') MB"
bench_ratio bench_scan "$what / cat" "$scan_seconds" "$read_seconds" native:cat
bench_ratio bench_scan "$what / i386 read of every byte" "$scan_seconds" "$read_i386_seconds" i386
bench_ratio bench_scan "$what / i386 read of the bytes it scans" "$scan_seconds" "$loop_seconds" i386
bench_ratio bench_scan "driver over the $((count - archive_count)) plain files / i386 read of the same bytes" \
    "$plain_scan_seconds" "$plain_loop_seconds" i386
bench_ratio bench_scan "driver over the $archive_count zips / cat" "$archive_scan_seconds" "$archive_cat_seconds" native:cat
bench_ratio bench_scan "driver over the $archive_count zips / i386 read of every byte" \
    "$archive_scan_seconds" "$archive_all_seconds" i386
