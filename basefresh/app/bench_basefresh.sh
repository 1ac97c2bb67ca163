#!/usr/bin/env bash
# Speed of basefresh: an update of COUNT base files (N to N+1) from nginx on
# loopback beside wget --mirror of the same tree plus cp -a into place, and a
# run with nothing to do beside md5sum of the installed files.
#
#   bench_basefresh [COUNT]
#
# COUNT files (2000 by default, 300 for a short run under LYR_BENCH_QUICK) of
# 4 to 64 KB named by a signed index. The
# runs report to a listener on a UNIX socket, as to the middleware; the
# events it counted are printed. Best of three runs of each. basefresh is an
# i386 program: where i386 runs through qemu-user it pays that cost.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
BASEFRESH="$BUILD/basefresh/app/basefresh"
SOURCE_TOOL="$BUILD/testkit/updkit/lyrkit_basesource"
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_servers.sh"
bench_built bench_basefresh "$BASEFRESH" "$SOURCE_TOOL"
bench_tools bench_basefresh nginx wget md5sum python3

default_count=2000
if bench_quick; then default_count=300; fi
count="${1:-$default_count}"

dir="$(mktemp -d "${TMPDIR:-/tmp}/lyr-bfbench.XXXXXX")"
listener_pid=""
cleanup() {
    bench_stop "${bench_nginx_pid:-}"
    bench_stop "$listener_pid"
    rm -rf "$dir"
}
trap cleanup EXIT

"$SOURCE_TOOL" "$dir/v1" --synthetic "$count" --version 1
"$SOURCE_TOOL" "$dir/v2" --synthetic "$count" --version 2
mkdir -p "$dir/tmp" "$dir/backup" "$dir/sysroot/var/opt/vexadyne"
port="$(bench_free_port)"

bench_start_nginx "$dir/nginx" "$dir/v2" "$port"

# The middleware's part: every frame counted, its count written at the end.
python3 - "$dir/mw.sock" "$dir/events" <<'PY' &
import os, signal, socket, sys
path, out = sys.argv[1], sys.argv[2]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(16)
count = 0
def finish(*_):
    with open(out, "w") as f:
        f.write("%d\n" % count)
    sys.exit(0)
signal.signal(signal.SIGTERM, finish)
while True:
    connection, _ = server.accept()
    data = b""
    while True:
        block = connection.recv(65536)
        if not block:
            break
        data += block
        while len(data) >= 10:
            length = int(data[:10].split()[0])
            if len(data) < 10 + length:
                break
            data = data[10 + length:]
            count += 1
    connection.close()
PY
listener_pid=$!
for _ in $(seq 1 250); do
    [ -S "$dir/mw.sock" ] && wget -q -O /dev/null "http://127.0.0.1:$port/index/master.xml" 2>/dev/null && break
    sleep 0.02
done

cat > "$dir/basefresh.conf" <<CONF
[path]
BasesPath=$dir/product
[network]
MiddlewareAddress=$dir/mw.sock
[updater.path]
BackUpPath=$dir/backup
PidFile=$dir/basefresh.pid
[updater.options]
KeepSilent=yes
UseUpdateServerUrl=yes
UseUpdateServerUrlOnly=yes
UpdateServerUrl=http://127.0.0.1:$port/
UseProxy=no
[updater.report]
ReportFileName=
ReportLevel=0
CONF
printf '[52]\nID=52\nNAME=bench\nDEFAULTCONFIG=%s\n' "$dir/basefresh.conf" > "$dir/sysroot/var/opt/vexadyne/applications.setup"

install_v1() {
    rm -rf "$dir/product" "$dir/backup"
    mkdir -p "$dir/product" "$dir/backup"
    cp -a "$dir/v1/bases/." "$dir/product/"
    cp -a "$dir/v1/index/master.xml" "$dir/product/master.xml"
}
basefresh_run() {
    local status=0
    LYR_SYSTEM_ROOT="$dir/sysroot" TMP="$dir/tmp" "$BASEFRESH" -q > "$dir/bf.out" 2>&1 || status=$?
    echo "$status" > "$dir/bf.status"
}
update_run() { install_v1; basefresh_run; }
check_status() {
    local status; status="$(cat "$dir/bf.status")"
    [ "$status" = "$1" ] || { echo "bench_basefresh: basefresh ended with $status, not $1" >&2; cat "$dir/bf.out" >&2; exit 1; }
}
mirror_run() {
    rm -rf "$dir/mirror" "$dir/placed"
    install_v1
    wget -q --mirror -np -nH -P "$dir/mirror" "http://127.0.0.1:$port/index/" "http://127.0.0.1:$port/bases/"
    mkdir -p "$dir/placed"
    cp -a "$dir/product/." "$dir/placed/"
    cp -a "$dir/mirror/bases/." "$dir/placed/"
    cp -a "$dir/mirror/index/master.xml" "$dir/placed/master.xml"
}
md5_run() { (cd "$dir/product" && md5sum -- * > /dev/null); }

# Untimed: the install step that both sides repeat.
install_t="$(bench_best_of_three install_v1)"
update_run; check_status 1
update_t="$(bench_best_of_three update_run)"; check_status 1
cmp -s "$dir/product/f00000.avc" "$dir/v2/bases/f00000.avc" || { echo "bench_basefresh: not updated" >&2; exit 1; }
mirror_t="$(bench_best_of_three mirror_run)"
[ "$(ls "$dir/mirror/bases" | wc -l)" -ge "$count" ] || { echo "bench_basefresh: wget fetched too little" >&2; exit 1; }
idle_t="$(bench_best_of_three basefresh_run)"; check_status 0
md5_t="$(bench_best_of_three md5_run)"
kill "$listener_pid"; wait "$listener_pid" 2>/dev/null || true; listener_pid=""
events="$(cat "$dir/events")"

awk -v n="$count" -v u="$update_t" -v m="$mirror_t" -v i="$idle_t" -v s="$md5_t" -v c="$install_t" -v e="$events" 'BEGIN {
    printf "%d files of 4-64 KB, each side with the same install of version N (%.3f s):\n", n, c
    printf "  basefresh N -> N+1 %.3f s, wget --mirror + cp -a %.3f s\n", u, m
    printf "  basefresh with nothing to do %.3f s, md5sum of the files %.3f s\n", i, s
    printf "  events sent to the middleware over all runs: %d\n", e
}'
bench_emulation_note basefresh
bench_ratio bench_basefresh "update of $count files from nginx / wget --mirror + cp -a" "$update_t" "$mirror_t" native:wget
bench_ratio bench_basefresh "run with nothing to do over $count files / md5sum of the files" "$idle_t" "$md5_t" native:md5sum
