#!/usr/bin/env bash
# Scan speed of lyrscanner with the test bases.
#
#   bench_lyrscanner [FILES [MEGABYTES]]     (default 2000 files, 200 MB)
#
# 1. `lyrscanner -q` over the kit's mixed clean corpus against `cat` of the
#    same files to /dev/null (best of three each, page cache warm).
# 2. The checked-file cache: the same corpus scanned twice with the cache on
#    (a fresh database before each pair), first run against second; once on
#    a corpus of archives the cache keys, once on the mixed corpus, whose
#    text files have no key and are scanned again by design.
# 3. The walk: `lyrscanner -q` against the scan driver `lyrscan-driver
#    --quiet` over the same system tree (LYR_BENCH_TREE, default /usr/share),
#    same bases and options, links not followed, in alternating rounds
#    (LYR_BENCH_ROUNDS, default 5, 3 with LYR_BENCH_QUICK); the medians are
#    compared. Both are i386
#    programs run the same way, so emulation cancels out of the ratio.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
SCANNER="$BUILD/lyrscanner/app/lyrscanner"
SCAN_DRIVER="$BUILD/testkit/driver/lyrscan-driver"
CORPUS_TOOL="$BUILD/testkit/driver/lyrkit_corpus"
BASES="$BUILD/testkit/bases"
FILES="${1:-2000}"
MEGABYTES="${2:-200}"

for tool in "$SCANNER" "$CORPUS_TOOL" "$SCAN_DRIVER"; do
    [ -x "$tool" ] || { echo "bench_lyrscanner: $tool is not built" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/lyr-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

"$CORPUS_TOOL" "$work/mixed" "$FILES" "$MEGABYTES" > /dev/null
"$CORPUS_TOOL" --keyed "$work/keyed" "$FILES" "$MEGABYTES" > /dev/null

write_config() {  # FILE CACHE(yes|no)
    cat > "$1" <<CONF
[scanner.display]
showcontainerresultonly=no
showobjectresultonly=no
showok=no
showprogress=no
[scanner.options]
packed=yes
archives=yes
selfextarchives=yes
mailbases=yes
mailplain=yes
heuristic=yes
recursion=yes
cure=no
localfs=no
vetter=$2
[scanner.report]
append=no
reportlevel=3
showcontainerresultonly=no
showobjectresultonly=no
showok=no
[locale]
dateformat=%d-%m-%Y
timeformat=%H:%M:%S
[path]
basespath=$BASES
vetterdbfile=$work/cache/checked.db
CONF
}
write_config "$work/plain.conf" no
write_config "$work/cache.conf" yes

megabytes_of() { find "$1" -type f -printf '%s\n' | awk '{s += $1} END {printf "%.1f", s / 1048576}'; }

scan() {  # CONFIG FOLDER
    local rc=0
    "$SCANNER" -q -c "$1" -o "$work/report.txt" "$2" || rc=$?
    if [ "$rc" != 0 ]; then
        echo "bench_lyrscanner: lyrscanner ended with $rc on the clean corpus" >&2
        exit 1
    fi
}

# shellcheck source=/dev/null
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"

read_mixed() { find "$work/mixed" -type f -print0 | xargs -0 cat > /dev/null; }
scan_mixed() { scan "$work/plain.conf" "$work/mixed"; }
read_mixed
read_seconds="$(bench_best_of_three read_mixed)"
scan_seconds="$(bench_best_of_three scan_mixed)"
mb="$(megabytes_of "$work/mixed")"
awk -v mb="$mb" -v r="$read_seconds" -v s="$scan_seconds" -v n="$FILES" 'BEGIN {
    printf "mixed corpus: %d files, %.1f MB\n", n, mb
    printf "cat to /dev/null:  %.3f s, %.1f MB/s\n", r, mb / r
    printf "lyrscanner -q:     %.3f s, %.1f MB/s\n", s, mb / s
    printf "ratio (scan time / read time): %.2f\n", s / r
}'

cache_pair() {  # LABEL FOLDER
    rm -rf "$work/cache"
    mkdir -p "$work/cache"
    local start end first second
    start="$(bench_now)"; scan "$work/cache.conf" "$2"; end="$(bench_now)"
    first="$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}')"
    start="$(bench_now)"; scan "$work/cache.conf" "$2"; end="$(bench_now)"
    second="$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}')"
    awk -v l="$1" -v mb="$(megabytes_of "$2")" -v f="$first" -v s="$second" 'BEGIN {
        printf "%s, cache on: first %.3f s (%.1f MB/s), second %.3f s (%.1f MB/s), first / second: %.1f\n",
               l, f, mb / f, s, mb / s, f / s
    }'
}
cache_pair "keyed corpus (archives)" "$work/keyed"
cache_pair "mixed corpus" "$work/mixed"

# What a second run cannot go below: the process with its bases and database
# (a run over an empty folder), and hashing the bytes the key covers (the
# archives' stored entries are keyed whole: md5sum over the same files).
mkdir -p "$work/empty"
empty_scan() { scan "$work/cache.conf" "$work/empty"; }
md5_keyed() { find "$work/keyed" -type f -print0 | xargs -0 md5sum > /dev/null; }
second_keyed() { scan "$work/cache.conf" "$work/keyed"; }
second_keyed
startup_seconds="$(bench_best_of_three empty_scan)"
md5_seconds="$(bench_best_of_three md5_keyed)"
second_seconds="$(bench_best_of_three second_keyed)"
awk -v e="$startup_seconds" -v m="$md5_seconds" -v s="$second_seconds" 'BEGIN {
    printf "second run, keyed corpus (best of three): %.3f s; start-up over an empty folder %.3f s; md5sum of the same files %.3f s\n", s, e, m
    printf "ratio (second run / md5sum of the same files): %.2f\n", s / m
}'

# The walk over a real tree, against the scan driver.
TREE="${LYR_BENCH_TREE:-/usr/share}"
ROUNDS="${LYR_BENCH_ROUNDS:-5}"
if bench_quick && [ -z "${LYR_BENCH_ROUNDS:-}" ]; then ROUNDS=3; fi
sed 's/^recursion=yes$/recursion=yes\nfollowsymlinks=no/' "$work/plain.conf" > "$work/walk.conf"
walk_scanner() { "$SCANNER" -q -c "$work/walk.conf" -o "$work/walk-report.txt" "$TREE" > /dev/null 2>&1 || true; }
walk_driver() { "$SCAN_DRIVER" --quiet "$TREE" > /dev/null 2> "$work/walk-driver.txt" || true; }
timed() {  # COMMAND: prints its wall time and its processor time (user + system), in seconds
    local TIMEFORMAT='%R %U %S' times
    times="$( { time "$1"; } 2>&1 )"
    echo "$times" | awk '{printf "%.4f %.4f\n", $1, $2 + $3}'
}
median() {  # COLUMN: the median of that column of the lines read
    awk -v c="$1" '{print $c}' | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
walk_driver  # page cache warm for both
: > "$work/times-scanner"; : > "$work/times-driver"
for round in $(seq "$ROUNDS"); do
    if [ $((round % 2)) = 1 ]; then
        timed walk_scanner >> "$work/times-scanner"; timed walk_driver >> "$work/times-driver"
    else
        timed walk_driver >> "$work/times-driver"; timed walk_scanner >> "$work/times-scanner"
    fi
done
scanner_files="$(sed -n 's/.*Scan summary: Files=\([0-9]*\).*Infected=\([0-9]*\).*/\1 files, \2 infected/p' "$work/walk-report.txt")"
driver_files="$(sed -n 's/^lyrscan-driver: \([0-9]*\) scanned, \([0-9]*\) with findings.*/\1 files, \2 with findings/p' "$work/walk-driver.txt")"
[ -n "$scanner_files" ] || { echo "bench_lyrscanner: lyrscanner did not finish the walk of $TREE" >&2; exit 1; }
[ -n "$driver_files" ] || { echo "bench_lyrscanner: lyrscan-driver did not finish the walk of $TREE" >&2; exit 1; }
scanner_wall="$(median 1 < "$work/times-scanner")"; driver_wall="$(median 1 < "$work/times-driver")"
scanner_cpu="$(median 2 < "$work/times-scanner")"; driver_cpu="$(median 2 < "$work/times-driver")"
awk -v t="$TREE" -v n="$ROUNDS" -v sf="$scanner_files" -v df="$driver_files" -v s="$scanner_wall" -v d="$driver_wall" \
    -v sc="$scanner_cpu" -v dc="$driver_cpu" 'BEGIN {
    printf "walk of %s, %d alternating rounds, medians: lyrscanner -q %.3f s (processor %.3f s; %s), lyrscan-driver %.3f s (processor %.3f s; %s)\n", t, n, s, sc, sf, d, dc, df
}'
bench_ratio bench_lyrscanner "lyrscanner over $TREE / lyrscan-driver over the same tree, wall time (median of $ROUNDS alternating rounds)" \
    "$scanner_wall" "$driver_wall" i386
bench_ratio bench_lyrscanner "lyrscanner over $TREE / lyrscan-driver over the same tree, processor time (median of $ROUNDS alternating rounds)" \
    "$scanner_cpu" "$driver_cpu" i386
