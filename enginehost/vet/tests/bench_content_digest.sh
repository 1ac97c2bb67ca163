#!/usr/bin/env bash
# Speed of the content digest against md5sum of the same files and an i386
# read of every byte of them (lyrkit_readall).
#
#   bench_content_digest
#
# Writes a mixed set (small and large PE, irregular PE, ZIP, ELF, OLE2) into a
# temporary folder, reads it once to warm the page cache, then takes the best
# of three runs of keying every file, of md5sum over every file and of the
# i386 read, and reports keys per second, MB/s and the ratios of the times.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
TOOL="$BUILD/enginehost/vet/lyrhost_digest_tool"
READ_ALL="$BUILD/testkit/support/lyrkit_readall"
for program in "$TOOL" "$READ_ALL"; do
    [ -x "$program" ] || { echo "bench_content_digest: $program is not built" >&2; exit 2; }
done

set_dir="$(mktemp -d "${TMPDIR:-/tmp}/lyr-digest.XXXXXX")"
trap 'rm -rf "$set_dir"' EXIT
"$TOOL" generate "$set_dir"
bytes="$(find "$set_dir" -type f -printf '%s\n' | awk '{s += $1} END {print s}')"
count="$(find "$set_dir" -type f | wc -l)"

key_all() { find "$set_dir" -type f -print0 | xargs -0 "$TOOL" key; }
md5_all() { find "$set_dir" -type f -print0 | xargs -0 md5sum > /dev/null; }
read_all() { find "$set_dir" -type f -print0 | xargs -0 "$READ_ALL" > /dev/null; }

# shellcheck source=/dev/null
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"

md5_all
md5_seconds="$(bench_best_of_three md5_all)"
key_seconds="$(bench_best_of_three key_all)"
read_seconds="$(bench_best_of_three read_all)"

awk -v bytes="$bytes" -v count="$count" -v m="$md5_seconds" -v k="$key_seconds" 'BEGIN {
    mb = bytes / 1048576
    printf "set: %d files, %.1f MB\n", count, mb
    printf "content digest: %.3f s, %.0f keys/s, %.1f MB/s of files keyed\n", k, count / k, mb / k
    printf "md5sum:         %.3f s, %.0f files/s, %.1f MB/s\n", m, count / m, mb / m
    printf "ratio (digest time / md5sum time): %.3f\n", k / m
}'
bench_ratio bench_content_digest "content digest of $count files / md5sum" "$key_seconds" "$md5_seconds" native:md5sum
bench_ratio bench_content_digest "content digest of $count files / i386 read of every byte" "$key_seconds" "$read_seconds" i386
