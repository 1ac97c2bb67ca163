#!/usr/bin/env bash
# Speed of the update library's HTTP client (lyrkit_upd fetch: one download
# session, one kept connection) beside curl (all URLs in one call) and
# wget -i, over nginx on loopback: 200 files of 64 KB, then 5 files of 20 MB.
#
#   bench_http_fetch [SMALL_COUNT] [LARGE_MB]     (LYR_BENCH_QUICK=1: 50 and 5)
#
# Best of three runs of each; prints times, MB/s and the ratios to curl and
# wget. Numbers taken on a shared machine are noisy: compare ratios. The kit
# is an i386 program: where i386 runs through qemu-user it pays that cost.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
KIT="$BUILD/testkit/updkit/lyrkit_upd"
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_servers.sh"
bench_built bench_http_fetch "$KIT"
bench_tools bench_http_fetch nginx curl wget
if bench_quick; then small_count="${1:-50}"; large_mb="${2:-5}"; else small_count="${1:-200}"; large_mb="${2:-20}"; fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/lyr-httpbench.XXXXXX")"
cleanup() {
    bench_stop "${bench_nginx_pid:-}"
    rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/docroot/small" "$dir/docroot/large" "$dir/tmp" "$dir/out"
for i in $(seq 1 "$small_count"); do head -c 65536 /dev/urandom > "$dir/docroot/small/f$i.bin"; done
for i in 1 2 3 4 5; do head -c $((large_mb * 1048576)) /dev/urandom > "$dir/docroot/large/f$i.bin"; done

port="$(bench_free_port)"
bench_start_nginx "$dir/nginx" "$dir/docroot" "$port"
printf 'networkTimeout=30\n' > "$dir/settings"

set_files() {  # set_files small|large: the URL list and kit arguments of one set
    local set="$1" count size_arg=""
    if [ "$set" = small ]; then count="$small_count"; size_arg="#65536"; else count=5; size_arg="#$((large_mb * 1048576))"; fi
    urls=(); kit_urls=(); curl_args=(); names=()
    for i in $(seq 1 "$count"); do
        urls+=("http://127.0.0.1:$port/$set/f$i.bin")
        kit_urls+=("http://127.0.0.1:$port/$set/f$i.bin$size_arg")
        curl_args+=(-o "$dir/out/f$i.bin" "http://127.0.0.1:$port/$set/f$i.bin")
        names+=("$set/f$i.bin")
    done
    printf '%s\n' "${urls[@]}" > "$dir/urls.txt"
}

fresh_out() { rm -rf "$dir/out"; mkdir -p "$dir/out"; }
kit_run() { fresh_out; "$KIT" fetch "$dir/settings" "$dir/out" "${kit_urls[@]}" > /dev/null 2>&1; }
curl_run() { fresh_out; curl -s "${curl_args[@]}"; }
wget_run() { fresh_out; wget -q -P "$dir/out" -i "$dir/urls.txt"; }

check_out() {  # every file of the set arrived whole
    local name
    for name in "${names[@]}"; do
        cmp -s "$dir/out/${name#*/}" "$dir/docroot/$name" || { echo "bench_http_fetch: $name differs" >&2; exit 1; }
    done
}

report() {
    local set="$1" bytes="$2" kit="$3" curl_t="$4" wget_t="$5"
    awk -v s="$set" -v b="$bytes" -v k="$kit" -v c="$curl_t" -v w="$wget_t" 'BEGIN {
        mb = b / 1048576
        printf "%-6s %8.1f MB  lyrkit_upd %7.3f s (%7.1f MB/s)  curl %7.3f s (%7.1f MB/s)  wget %7.3f s (%7.1f MB/s)\n",
            s, mb, k, mb / k, c, mb / c, w, mb / w
        printf "%-6s ratio lyrkit_upd/curl %.2f  lyrkit_upd/wget %.2f\n", s, k / c, k / w
    }'
    local files; if [ "$set" = small ]; then files="$small_count files of 64 KB"; else files="5 files of $large_mb MB"; fi
    bench_ratio bench_http_fetch "HTTP get of $files / curl" "$kit" "$curl_t" native:curl
    bench_ratio bench_http_fetch "HTTP get of $files / wget" "$kit" "$wget_t" native:wget
}

for set in small large; do
    set_files "$set"
    kit_run; check_out
    kit_t="$(bench_best_of_three kit_run)"; check_out
    curl_t="$(bench_best_of_three curl_run)"; check_out
    wget_t="$(bench_best_of_three wget_run)"; check_out
    if [ "$set" = small ]; then bytes=$((small_count * 65536)); else bytes=$((5 * large_mb * 1048576)); fi
    report "$set" "$bytes" "$kit_t" "$curl_t" "$wget_t"
done
bench_emulation_note lyrkit_upd
