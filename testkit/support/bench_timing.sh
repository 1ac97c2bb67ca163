# Timing helpers shared by the benchmark scripts (sourced, not run).

bench_now() { date +%s.%N; }

# Runs the command named by $1 three times and prints the best wall time in seconds.
bench_best_of_three() {
    local best="" i start end took
    for i in 1 2 3; do
        start="$(bench_now)"; "$1"; end="$(bench_now)"
        took="$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}')"
        if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN {exit !(t < b)}'; then best="$took"; fi
    done
    echo "$best"
}

# Whether LYR_BENCH_QUICK asks for a short run (./suite bench --report sets it).
bench_quick() { [ -n "${LYR_BENCH_QUICK:-}" ] && [ "${LYR_BENCH_QUICK}" != 0 ]; }

# bench_ratio BENCHMARK WHAT MEASURED_SECONDS BASELINE_SECONDS KIND
# Prints the line ./suite bench --report collects:
#   RATIO|BENCHMARK|WHAT|MEASURED/BASELINE|KIND
# KIND is "i386" when the baseline is built and run as the measured side is,
# "native:TOOL" for a native tool.
bench_ratio() {
    awk -v n="$1" -v w="$2" -v m="$3" -v b="$4" -v k="$5" 'BEGIN {
        if (b + 0 <= 0 || m + 0 <= 0) { printf "%s: no ratio for %s\n", n, w; exit }
        r = m / b
        printf (r >= 0.1 ? "RATIO|%s|%s|%.3f|%s\n" : "RATIO|%s|%s|%.6f|%s\n"), n, w, r, k
    }'
}
