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
[ -x "$KIT" ] || { echo "bench_http_fetch: $KIT is not built" >&2; exit 2; }
for tool in nginx curl wget; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "bench_http_fetch: $tool is missing" >&2; exit 2; }
done
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
if bench_quick; then small_count="${1:-50}"; large_mb="${2:-5}"; else small_count="${1:-200}"; large_mb="${2:-20}"; fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/lyr-httpbench.XXXXXX")"
nginx_pid=""
cleanup() {
    [ -z "$nginx_pid" ] || { kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; }
    rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/docroot/small" "$dir/docroot/large" "$dir/tmp" "$dir/out"
for i in $(seq 1 "$small_count"); do head -c 65536 /dev/urandom > "$dir/docroot/small/f$i.bin"; done
for i in 1 2 3 4 5; do head -c $((large_mb * 1048576)) /dev/urandom > "$dir/docroot/large/f$i.bin"; done

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat > "$dir/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $dir/nginx.pid; error_log $dir/error.log;
events { worker_connections 64; }
http {
  default_type application/octet-stream; access_log off; sendfile on;
  keepalive_timeout 60; keepalive_requests 100000;
  client_body_temp_path $dir/tmp/b; proxy_temp_path $dir/tmp/p; fastcgi_temp_path $dir/tmp/f;
  uwsgi_temp_path $dir/tmp/u; scgi_temp_path $dir/tmp/s;
  server { listen 127.0.0.1:$port; root $dir/docroot; }
}
CONF
"$NGINX" -e "$dir/error.log" -p "$dir" -c "$dir/nginx.conf" > "$dir/nginx.out" 2>&1 &
nginx_pid=$!
for _ in $(seq 1 250); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
    sleep 0.02
done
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
if [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] && head -n1 /proc/sys/fs/binfmt_misc/qemu-i386 | grep -qx enabled; then
    echo "note: i386 programs run through qemu-user here; lyrkit_upd's times include the emulation"
fi
