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
