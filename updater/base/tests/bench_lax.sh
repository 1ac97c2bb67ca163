#!/usr/bin/env bash
# Speed of the LAX parser with the readers' loop over a generated 30 MB update
# index, beside Python's ElementTree.iterparse, sha1sum and an i386 read
# (lyrkit_readall) of the same file.
#
#   bench_lax [MEGABYTES]     (LYR_BENCH_QUICK=1: 8 MB)
#
# Takes the best of three runs of each and reports MB/s and the ratios of the
# times. Numbers taken on a shared machine are noisy: compare ratios.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
WALK="$BUILD/updater/base/tests/updlax_walk"
READ_ALL="$BUILD/testkit/support/lyrkit_readall"
for program in "$WALK" "$READ_ALL"; do
    [ -x "$program" ] || { echo "bench_lax: $program is not built" >&2; exit 2; }
done
# shellcheck source=/dev/null
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
if bench_quick; then megabytes="${1:-8}"; else megabytes="${1:-30}"; fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/lyr-lax.XXXXXX")"
trap 'rm -rf "$dir"' EXIT
index="$dir/index.xml"
python3 - "$index" "$megabytes" <<'PY'
import random, sys
path, megabytes = sys.argv[1], int(sys.argv[2])
rng = random.Random(30)
with open(path, 'w') as out:
    out.write('<?xml version="1.0" encoding="utf-8"?>\n<UpdateFiles>\n')
    n = 0
    while out.tell() < megabytes * 1048576:
        n += 1
        out.write('  <FileDescription Filename="base%05d.avc" RelativeSrvPath="bases/av/" LocalPath="%%BaseFolder%%" '
                  'FileSize="%d" Date="15122006 1430" MD5="%s" ApplicationID="1100-1200;1400" '
                  'Comment="a &amp; b &#233;">\n    <OS Name="Linux" Version="2.4"/>\n'
                  '    <LocLang Lang="en"/>\n  </FileDescription>\n'
                  % (n, rng.randint(1, 10**7), ''.join(rng.choice('ABCDEFabcdef0123456789+/') for _ in range(22)) + '=='))
    out.write('</UpdateFiles>\n')
PY
bytes="$(stat -c %s "$index")"

lax_run() { "$WALK" "$index" > /dev/null; }
python_run() {
    python3 -c 'import sys, xml.etree.ElementTree as ET
n = 0
for event, element in ET.iterparse(sys.argv[1]):
    n += len(element.attrib)
    element.clear()' "$index"
}
sha_run() { sha1sum "$index" > /dev/null; }
read_run() { "$READ_ALL" "$index" > /dev/null; }

sha_run
sha_seconds="$(bench_best_of_three sha_run)"
lax_seconds="$(bench_best_of_three lax_run)"
python_seconds="$(bench_best_of_three python_run)"
read_seconds="$(bench_best_of_three read_run)"

awk -v bytes="$bytes" -v s="$sha_seconds" -v l="$lax_seconds" -v p="$python_seconds" 'BEGIN {
    mb = bytes / 1048576
    printf "index: %.1f MB\n", mb
    printf "LAX reader loop:          %.3f s, %.1f MB/s\n", l, mb / l
    printf "python3 ET.iterparse:     %.3f s, %.1f MB/s\n", p, mb / p
    printf "sha1sum:                  %.3f s, %.1f MB/s\n", s, mb / s
    printf "ratio LAX / iterparse time: %.3f\n", l / p
    printf "ratio LAX / sha1sum time:   %.3f\n", l / s
}'

what="LAX reader loop over a $megabytes MB index"
bench_ratio bench_lax "$what / i386 read of the file" "$lax_seconds" "$read_seconds" i386
bench_ratio bench_lax "$what / python3 iterparse" "$lax_seconds" "$python_seconds" native:python3
bench_ratio bench_lax "$what / sha1sum" "$lax_seconds" "$sha_seconds" native:sha1sum
