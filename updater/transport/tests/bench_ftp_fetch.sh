#!/usr/bin/env bash
# Speed of the update library's FTP client and folder transfer (lyrkit_upd
# fetch: one download session, one FTP login, passive mode) beside curl (all
# URLs in one call, one control connection) over vsftpd on loopback, and the
# folder copy beside cp: 200 files of 64 KB, then 5 files of 20 MB.
#
#   bench_ftp_fetch [SMALL_COUNT] [LARGE_MB]     (LYR_BENCH_QUICK=1: 50 and 5)
#
# Best of three runs of each; prints times, MB/s and the ratios. Numbers taken
# on a shared machine are noisy: compare ratios. The kit is an i386 program:
# where i386 runs through qemu-user it pays that cost.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
KIT="$BUILD/testkit/updkit/lyrkit_upd"
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_servers.sh"
bench_built bench_ftp_fetch "$KIT"
VSFTPD="$(command -v vsftpd || echo /usr/sbin/vsftpd)"
[ -x "$VSFTPD" ] || { echo "bench_ftp_fetch: vsftpd is missing" >&2; exit 2; }
bench_tools bench_ftp_fetch curl
if bench_quick; then small_count="${1:-50}"; large_mb="${2:-5}"; else small_count="${1:-200}"; large_mb="${2:-20}"; fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/lyr-ftpbench.XXXXXX")"
ftp_pid=""
cleanup() {
    bench_stop "$ftp_pid"
    rm -rf "$dir"
}
trap cleanup EXIT

# vsftpd drops its rights for anonymous users: the served files must be readable by others.
chmod 0755 "$dir"
mkdir -p "$dir/root/small" "$dir/root/large" "$dir/empty" "$dir/out"
chmod -R 0755 "$dir/root"
for i in $(seq 1 "$small_count"); do head -c 65536 /dev/urandom > "$dir/root/small/f$i.bin"; done
for i in 1 2 3 4 5; do head -c $((large_mb * 1048576)) /dev/urandom > "$dir/root/large/f$i.bin"; done
chmod 0644 "$dir"/root/*/*.bin

port="$(bench_free_port)"
cat > "$dir/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
write_enable=NO
anon_root=$dir/root
secure_chroot_dir=$dir/empty
ftp_username=ftp
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
pasv_enable=YES
pasv_address=127.0.0.1
connect_from_port_20=NO
xferlog_enable=NO
run_as_launching_user=NO
CONF
"$VSFTPD" "$dir/vsftpd.conf" > "$dir/vsftpd.out" 2>&1 &
ftp_pid=$!
bench_wait_port "$port"
printf 'networkTimeout=30\npassiveFtp=1\n' > "$dir/settings"

set_files() {  # set_files small|large: the URL list and kit arguments of one set
    local set="$1" count size_arg=""
    if [ "$set" = small ]; then count="$small_count"; size_arg="#65536"; else count=5; size_arg="#$((large_mb * 1048576))"; fi
    kit_urls=(); kit_paths=(); curl_args=(); names=(); sources=()
    for i in $(seq 1 "$count"); do
        kit_urls+=("ftp://127.0.0.1:$port/$set/f$i.bin$size_arg")
        kit_paths+=("$dir/root/$set/f$i.bin$size_arg")
        curl_args+=(-o "$dir/out/f$i.bin" "ftp://127.0.0.1:$port/$set/f$i.bin")
        names+=("$set/f$i.bin")
        sources+=("$dir/root/$set/f$i.bin")
    done
}

fresh_out() { rm -rf "$dir/out"; mkdir -p "$dir/out"; }
kit_ftp_run() { fresh_out; "$KIT" fetch "$dir/settings" "$dir/out" "${kit_urls[@]}" > /dev/null 2>&1; }
curl_run() { fresh_out; curl -s "${curl_args[@]}"; }
kit_folder_run() { fresh_out; "$KIT" fetch "$dir/settings" "$dir/out" "${kit_paths[@]}" > /dev/null 2>&1; }
cp_run() { fresh_out; cp "${sources[@]}" "$dir/out/"; }

check_out() {  # every file of the set arrived whole
    local name
    for name in "${names[@]}"; do
        cmp -s "$dir/out/${name#*/}" "$dir/root/$name" || { echo "bench_ftp_fetch: $name differs" >&2; exit 1; }
    done
}

report() {
    local set="$1" bytes="$2" kit="$3" curl_t="$4" folder="$5" cp_t="$6"
    awk -v s="$set" -v b="$bytes" -v k="$kit" -v c="$curl_t" -v f="$folder" -v p="$cp_t" 'BEGIN {
        mb = b / 1048576
        printf "%-6s %8.1f MB  ftp: lyrkit_upd %7.3f s (%7.1f MB/s)  curl %7.3f s (%7.1f MB/s)\n", s, mb, k, mb / k, c, mb / c
        printf "%-6s %8.1f MB  folder: lyrkit_upd %7.3f s (%7.1f MB/s)  cp %7.3f s (%7.1f MB/s)\n", s, mb, f, mb / f, p, mb / p
        printf "%-6s ratio ftp lyrkit_upd/curl %.2f  folder lyrkit_upd/cp %.2f\n", s, k / c, f / p
    }'
    local files; if [ "$set" = small ]; then files="$small_count files of 64 KB"; else files="5 files of $large_mb MB"; fi
    bench_ratio bench_ftp_fetch "FTP get of $files / curl" "$kit" "$curl_t" native:curl
    bench_ratio bench_ftp_fetch "folder copy of $files / cp" "$folder" "$cp_t" native:cp
}

for set in small large; do
    set_files "$set"
    kit_ftp_run; check_out
    kit_t="$(bench_best_of_three kit_ftp_run)"; check_out
    curl_t="$(bench_best_of_three curl_run)"; check_out
    folder_t="$(bench_best_of_three kit_folder_run)"; check_out
    cp_t="$(bench_best_of_three cp_run)"; check_out
    if [ "$set" = small ]; then bytes=$((small_count * 65536)); else bytes=$((5 * large_mb * 1048576)); fi
    report "$set" "$bytes" "$kit_t" "$curl_t" "$folder_t" "$cp_t"
done
bench_emulation_note lyrkit_upd
