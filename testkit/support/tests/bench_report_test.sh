#!/usr/bin/env bash
# The benchmark report of ./suite (bench_report, bench_table) over stand-in
# benchmark programs: the rows of good, malformed and missing RATIO lines, of
# a failing and a timed-out program, and the exit status.
#
#   bench_report_test.sh SUITE
set -uo pipefail

SUITE="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/lyr-benchreport.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

program() {  # program NAME BODY
    printf '#!/bin/sh\n%s\n' "$2" > "$work/$1"
    chmod +x "$work/$1"
}
program bench_good 'echo "setting up"
echo "RATIO|bench_good|scan / i386 read loop|1.234|i386"
printf "\033[mRATIO|bench_good_load|load of 900,000 entries / kit bases|0.040000|native:cat\n"
[ "$LYR_BENCH_QUICK" = 1 ] && echo "RATIO|bench_good|quick mode seen|1.000|i386"
exit 0'
program bench_missing_tool 'echo "RATIO|bench_missing_tool|x / y|1.0|i386"
echo "bench_missing_tool: nginx is missing" >&2; exit 2'
program bench_silent 'echo "bench_silent: skipped: fanotify is missing"'
program bench_malformed 'echo "RATIO|bench_malformed|x / y|fast|i386"
echo "RATIO|bench_malformed|x / y|2.0|cat"
echo "RATIO|bench_malformed|x / y|2.0"
echo "RATIO|bench_malformed|x / y|1e3|i386"
echo "RATIO|bench_malformed|x / z|2.5|i386"'
program bench_endless 'sleep 60'

# run NAME MODE PROGRAM...: the table in $work/NAME.table, the status in $work/NAME.rc
run() {
    local name="$1" mode="$2"; shift 2
    (
        # shellcheck source=/dev/null
        source "$SUITE"
        set +e
        bench_report "$work/logs-$name" "$mode" "$@"
        echo $? > "$work/$name.rc"
    ) > "$work/$name.table" 2> "$work/$name.err"
}
row() {  # row TABLE PATTERN DESCRIPTION: PATTERN (grep -E) matches one row
    grep -Eq "$2" "$1" || { fail "$3: no row matching '$2' in"; cat "$1" >&2; }
}

# Every kind of program, emulated.
LYR_BENCH_QUICK=1 LYR_BENCH_TIMEOUT=1 run all qemu-user \
    "$work/bench_good" "$work/bench_missing_tool" "$work/bench_silent" "$work/bench_malformed" "$work/bench_endless"
t="$work/all.table"
[ "$(cat "$work/all.rc")" = 1 ] || fail "a failed and a timed-out program must make the report fail (got $(cat "$work/all.rc"))"
row "$t" '^benchmark +compares +ratio +baseline +i386 ran$' "header"
row "$t" '^bench_good +scan / i386 read loop +1\.234 +i386 +qemu-user$' "a good i386 line"
row "$t" '^bench_good_load +load of 900,000 entries / kit bases +0\.040000 +native:cat +qemu-user$' "a native baseline, own name"
row "$t" '^bench_good +quick mode seen ' "LYR_BENCH_QUICK reaches the program"
row "$t" '^bench_missing_tool +failed \(exit 2\): bench_missing_tool: nginx is missing +- +- +qemu-user$' "a failing program"
[ "$(grep -c 'bench_missing_tool' "$t")" = 1 ] || fail "a failing program's own RATIO lines must not show"
row "$t" '^bench_silent +no RATIO line: bench_silent: skipped: fanotify is missing +- +- +qemu-user$' "no RATIO line"
row "$t" '^bench_malformed +bad RATIO line: RATIO\|bench_malformed\|x / y\|fast\|i386 ' "a ratio that is not a decimal"
row "$t" '^bench_malformed +bad RATIO line: RATIO\|bench_malformed\|x / y\|2\.0\|cat ' "a kind that is neither i386 nor native:TOOL"
row "$t" '^bench_malformed +bad RATIO line: RATIO\|bench_malformed\|x / y\|2\.0 ' "four fields"
row "$t" '^bench_malformed +bad RATIO line: RATIO\|bench_malformed\|x / y\|1e3\|i386 ' "an exponent"
row "$t" '^bench_malformed +x / z +2\.5 +i386 +qemu-user$' "a good line after bad ones"
row "$t" '^bench_endless +timed out after 1 s ' "a program out of time"
row "$t" 'include the emulation' "the note on native baselines under emulation"
row "$t" '^short runs \(LYR_BENCH_QUICK=1\)' "the note on short runs"
[ -s "$work/logs-all/bench_good.out" ] || fail "the program's output is kept"
# Columns line up: every row's ratio column ends where the header's does.
end="$(awk 'NR == 1 {print index($0, "ratio") + 4}' "$t")"
awk -v e="$end" 'NR > 1 && /^bench_/ && substr($0, e, 1) !~ /[0-9-]/ {bad = 1} END {exit bad}' "$t" ||
    fail "the ratio column is not aligned"

# Only good programs, natively: status 0, no emulation note.
LYR_BENCH_QUICK=0 run good native "$work/bench_good" "$work/bench_silent"
[ "$(cat "$work/good.rc")" = 0 ] || fail "programs that ran must give status 0 (got $(cat "$work/good.rc"))"
row "$work/good.table" '^bench_good +scan / i386 read loop +1\.234 +i386 +native$' "native mode column"
grep -q 'quick mode seen' "$work/good.table" && fail "LYR_BENCH_QUICK=0 must reach the program as a full run"
grep -q 'include the emulation' "$work/good.table" && fail "no emulation note when i386 runs natively"
grep -q 'short runs' "$work/good.table" && fail "no note on short runs in a full run"

[ "$failures" = 0 ] || exit 1
echo "bench report: all checks passed"
