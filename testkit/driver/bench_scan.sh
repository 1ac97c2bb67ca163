#!/usr/bin/env bash
# Scan speed of the engine driver against a plain read of the same files.
#
#   bench_scan [FILES [MEGABYTES]]     (default 2000 files, 200 MB)
#
# Writes the kit's clean corpus into a temporary folder, reads it once to
# warm the page cache, then takes the best of three runs of `cat` to
# /dev/null (every byte), of a loop that reads only the bytes the scan reads
# (lyrkit_readloop: the first and the last 64 KB page) and of the driver with
# the test bases, and reports them in MB/s and the driver's time as a ratio
# to each read.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
DRIVER="$BUILD/testkit/driver/lyrscan-driver"
CORPUS_TOOL="$BUILD/testkit/driver/lyrkit_corpus"
READ_LOOP="$BUILD/testkit/driver/lyrkit_readloop"
FILES="${1:-2000}"
MEGABYTES="${2:-200}"

for tool in "$DRIVER" "$CORPUS_TOOL" "$READ_LOOP"; do
    [ -x "$tool" ] || { echo "bench_scan: $tool is not built" >&2; exit 2; }
done

corpus="$(mktemp -d "${TMPDIR:-/tmp}/lyr-corpus.XXXXXX")"
trap 'rm -rf "$corpus"' EXIT

"$CORPUS_TOOL" "$corpus" "$FILES" "$MEGABYTES" > "$corpus.info"
bytes="$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s}')"
count="$(find "$corpus" -type f | wc -l)"
rm -f "$corpus.info"

read_all() { find "$corpus" -type f -print0 | xargs -0 cat > /dev/null; }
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

# shellcheck source=/dev/null
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"

read_all
read_seconds="$(bench_best_of_three read_all)"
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
read_plain() { read_list "$corpus.plain"; }
plain_scan_seconds="$(bench_best_of_three scan_plain)"
plain_loop_seconds="$(bench_best_of_three read_plain)"
archive_scan_seconds="$(bench_best_of_three scan_archives)"
archive_loop_seconds="$(bench_best_of_three read_archives)"
archive_count="$(wc -l < "$corpus.archives")"
rm -f "$corpus.archives" "$corpus.plain"

awk -v bytes="$bytes" -v count="$count" -v r="$read_seconds" -v l="$loop_seconds" -v s="$scan_seconds" \
    -v ps="$plain_scan_seconds" -v pl="$plain_loop_seconds" -v as="$archive_scan_seconds" -v al="$archive_loop_seconds" \
    -v ac="$archive_count" 'BEGIN {
    mb = bytes / 1048576
    printf "corpus: %d files, %.1f MB\n", count, mb
    printf "cat to /dev/null:        %.3f s, %.1f MB/s\n", r, mb / r
    printf "read of the scanned bytes: %.3f s, %.1f MB/s of files\n", l, mb / l
    printf "lyrscan-driver:          %.3f s, %.1f MB/s\n", s, mb / s
    printf "ratio (scan time / cat time): %.2f\n", s / r
    printf "ratio (scan time / time reading the same bytes): %.2f\n", s / l
    printf "of which the %d files that are not archives: scan %.3f s, same bytes %.3f s, ratio %.2f\n", count - ac, ps, pl, ps / pl
    printf "and the %d zip archives (opened, read whole): scan %.3f s, same bytes %.3f s, ratio %.2f\n", ac, as, al, as / al
}'
