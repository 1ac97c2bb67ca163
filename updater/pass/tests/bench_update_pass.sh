#!/usr/bin/env bash
# Speed of a whole update pass (lyrkit_upd update: indexes, downloads, checks,
# the file transaction with rollback copies) into an empty bases folder:
# 2,000 files of 32 KB (about 64 MB) from nginx beside wget --mirror of the
# same tree, and from a folder beside rsync -a; then a pass with nothing
# changed beside the full one.
#
#   bench_update_pass [FILES] [BYTES]     (LYR_BENCH_QUICK=1: 200 files)
#
# Best of three runs of each; prints times, MB/s and the ratios. Numbers taken
# on a shared machine are noisy: compare ratios. The kit is an i386 program:
# where i386 runs through qemu-user it pays that cost.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
KIT="$BUILD/testkit/updkit/lyrkit_upd"
TREE="$BUILD/testkit/updkit/lyrkit_updtree"
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_servers.sh"
bench_built bench_update_pass "$KIT" "$TREE"
bench_tools bench_update_pass nginx wget rsync
if bench_quick; then files="${1:-200}"; else files="${1:-2000}"; fi
bytes="${2:-32768}"

dir="$(mktemp -d "${TMPDIR:-/tmp}/lyr-passbench.XXXXXX")"
cleanup() {
    bench_stop "${bench_nginx_pid:-}"
    rm -rf "$dir"
}
trap cleanup EXIT

"$TREE" "$dir" --files "$files" --size "$bytes" > /dev/null
source_bytes="$(du -sb "$dir/source" | cut -f1)"

port="$(bench_free_port)"
bench_start_nginx "$dir/nginx" "$dir/source" "$port"

settings() {  # settings NAME SOURCE_URL: the tree's settings for an update alone from that source
    { grep -v '^retranslate=' "$dir/settings.conf"; printf 'retranslate=0\nsource=3,0,%s,\n' "$2"; } > "$dir/$1.conf"
}
settings http "http://127.0.0.1:$port/"
settings folder "$dir/source/"

empty_product() { rm -rf "$dir/product" "$dir/work" "$dir/out"; mkdir -p "$dir/product" "$dir/out"; }
update_with() {  # update_with NAME: one pass, which must succeed
    "$KIT" update "$dir/$1.conf" noLog=1 > "$dir/update.out" 2>&1
    grep -qx 'result 0' "$dir/update.out" || { echo "bench_update_pass: the $1 pass failed" >&2; tail -5 "$dir/update.out" >&2; exit 1; }
}
full_http() { empty_product; update_with http; }
full_folder() { empty_product; update_with folder; }
wget_mirror() { empty_product; wget -q -m -np -nH -P "$dir/out" "http://127.0.0.1:$port/"; }
rsync_copy() { empty_product; rsync -a "$dir/source/" "$dir/out/"; }
unchanged_http() {
    "$KIT" update "$dir/http.conf" noLog=1 > "$dir/update.out" 2>&1
    grep -Eqx 'result (0|10)' "$dir/update.out" || { echo "bench_update_pass: the unchanged pass failed" >&2; exit 1; }
}

check_installed() {  # every base file of the source arrived whole
    (cd "$dir/source/bases" && sha256sum m*.avc) > "$dir/sums"
    (cd "$dir/product" && sha256sum -c --quiet "$dir/sums") || { echo "bench_update_pass: the bases differ" >&2; exit 1; }
}

full_http; check_installed
http_t="$(bench_best_of_three full_http)"; check_installed
wget_t="$(bench_best_of_three wget_mirror)"
[ -f "$dir/out/bases/m00000.avc" ] || { echo "bench_update_pass: wget fetched nothing" >&2; exit 1; }
folder_t="$(bench_best_of_three full_folder)"; check_installed
rsync_t="$(bench_best_of_three rsync_copy)"
full_http
unchanged_t="$(bench_best_of_three unchanged_http)"

awk -v n="$files" -v b="$source_bytes" -v h="$http_t" -v w="$wget_t" -v f="$folder_t" -v r="$rsync_t" -v u="$unchanged_t" 'BEGIN {
    mb = b / 1048576
    printf "source: %d files, %.1f MB\n", n + 15, mb
    printf "full pass from nginx   %8.3f s (%7.1f MB/s)   wget --mirror %8.3f s (%7.1f MB/s)\n", h, mb / h, w, mb / w
    printf "full pass from folder  %8.3f s (%7.1f MB/s)   rsync -a      %8.3f s (%7.1f MB/s)\n", f, mb / f, r, mb / r
    printf "pass with nothing changed (nginx) %8.3f s\n", u
}'
bench_ratio bench_update_pass "full pass of $files files from nginx / wget --mirror" "$http_t" "$wget_t" native:wget
bench_ratio bench_update_pass "full pass of $files files from a folder / rsync -a" "$folder_t" "$rsync_t" native:rsync
bench_ratio bench_update_pass "pass with nothing changed / full pass from nginx" "$unchanged_t" "$http_t" i386
bench_emulation_note lyrkit_upd
