#!/usr/bin/env bash
# Reading an update index into the file list, beside Python's
# ElementTree.parse of the same file: a generated index of 20,000 descriptions
# (1,000 of them describe a file again), and one ten times larger to show the
# list grows linearly.
#
#   bench_index_list [DESCRIPTIONS]     (LYR_BENCH_QUICK=1: 5,000)
#
# Takes the best of three runs of each and reports the times and their ratios.
# Numbers taken on a shared machine are noisy: compare ratios.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
LIST="$BUILD/updater/pass/tests/updindex_list"
[ -x "$LIST" ] || { echo "bench_index_list: $LIST is not built" >&2; exit 2; }
# shellcheck source=/dev/null
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
if bench_quick; then count="${1:-5000}"; else count="${1:-20000}"; fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/lyr-indexlist.XXXXXX")"
trap 'rm -rf "$dir"' EXIT

generate() {
    python3 - "$1" "$2" <<'PY'
import random, sys
path, count = sys.argv[1], int(sys.argv[2])
duplicates = count // 20
rng = random.Random(69)
with open(path, 'w') as out:
    out.write('<?xml version="1.0" encoding="utf-8"?>\n<UpdateFiles UpdateDate="01022024 1030">\n')
    for n in range(count):
        number = rng.randrange(count - duplicates) if n >= count - duplicates else n
        name = ('BASE%06d.AVC' if n >= count - duplicates else 'base%06d.avc') % number
        md5 = ''.join(rng.choice('ABCDEFabcdef0123456789+/') for _ in range(22)) + '=='
        out.write('  <FileDescription Filename="%s" RelativeSrvPath="bases/av/" LocalPath="%%BaseFolder%%/av" '
                  'ComponentID="DAZ" UpdateType="base" FileSize="%d" MD5="%s" ApplicationID="1100-1200">\n'
                  '    <LocLang Lang="en"/>\n    <OS Name="Linux"/>\n  </FileDescription>\n'
                  % (name, rng.randint(1, 10**7), md5))
    out.write('</UpdateFiles>\n')
PY
}

small="$dir/small.xml"
large="$dir/large.xml"
generate "$small" "$count"
generate "$large" "$((count * 10))"

expected=$((count - count / 20))
got="$("$LIST" "$small")"
[ "$got" = "$expected" ] || { echo "bench_index_list: $got entries kept, expected $expected" >&2; exit 1; }

list_small() { "$LIST" "$small" > /dev/null; }
list_large() { "$LIST" "$large" > /dev/null; }
python_small() { python3 -c 'import sys, xml.etree.ElementTree as ET; ET.parse(sys.argv[1])' "$small"; }

list_small
small_seconds="$(bench_best_of_three list_small)"
python_seconds="$(bench_best_of_three python_small)"
large_seconds="$(bench_best_of_three list_large)"

awk -v n="$count" -v s="$small_seconds" -v p="$python_seconds" -v l="$large_seconds" 'BEGIN {
    printf "descriptions: %d (%d duplicates); large: %d\n", n, n / 20, n * 10
    printf "file list, %d descriptions:    %.3f s\n", n, s
    printf "python3 ET.parse:              %.3f s\n", p
    printf "file list, %d descriptions:   %.3f s\n", n * 10, l
    printf "ratio file list / ET.parse:    %.2f (aim: at most 2)\n", s / p
    printf "ratio large / small file list: %.2f (aim: at most 12 for 10x the entries)\n", l / s
}'
bench_ratio bench_index_list "file list of $count descriptions / python3 ET.parse" "$small_seconds" "$python_seconds" native:python3
bench_ratio bench_index_list "file list of $((count * 10)) / of $count descriptions" "$large_seconds" "$small_seconds" i386
