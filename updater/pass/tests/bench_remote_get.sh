#!/usr/bin/env bash
# Speed of the update pass's remote get (lyrkit_upd get: the source list, the
# source selection, the primary index and every file it names fetched with the
# checked, resumable download and checked by MD5) beside curl fetching the
# same URLs in one call followed by md5sum -c, over nginx on loopback.
#
#   bench_remote_get [COUNT]
#
# COUNT files (1000 by default) of 4 to 64 KB, named with their sizes and MD5s
# by an index signed with the kit's key. Best of three runs of each; prints
# the times and the ratio. The kit is an i386 program: where i386 runs through
# qemu-user it pays that cost.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
KIT="$BUILD/testkit/updkit/lyrkit_upd"
SIGN="$BUILD/testkit/basekit/lyrkit_sign"
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_servers.sh"
bench_built bench_remote_get "$KIT" "$SIGN"
bench_tools bench_remote_get nginx curl md5sum python3
count="${1:-1000}"


dir="$(mktemp -d "${TMPDIR:-/tmp}/lyr-getbench.XXXXXX")"
cleanup() {
    bench_stop "${bench_nginx_pid:-}"
    rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/docroot/index" "$dir/docroot/bases" "$dir/product" "$dir/tmp" "$dir/out"
port="$(bench_free_port)"

# The files, the index naming them, the URL list and the digests md5sum checks.
python3 - "$dir" "$count" "$port" <<'PY'
import base64, hashlib, os, random, sys
root, count, port = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(20240101)
entries, urls, sums = [], [], []
for i in range(count):
    name = "f%04d.avc" % i
    data = rng.randbytes(rng.randint(4096, 65536))
    with open(os.path.join(root, "docroot/bases", name), "wb") as f:
        f.write(data)
    digest = hashlib.md5(data)
    entries.append('  <FileDescription Filename="%s" RelativeSrvPath="bases/" ComponentID="DAZ" FileSize="%d" MD5="%s"/>\n'
                   % (name, len(data), base64.b64encode(digest.digest()).decode()))
    urls.append("http://127.0.0.1:%s/bases/%s" % (port, name))
    sums.append("%s  %s\n" % (digest.hexdigest(), name))
with open(os.path.join(root, "docroot/index/master.xml"), "w") as f:
    f.write('<?xml version="1.0" encoding="utf-8"?>\n<UpdateFiles UpdateDate="01012024 1200">\n')
    f.writelines(entries)
    f.write("</UpdateFiles>\n")
with open(os.path.join(root, "product/updcfg.xml"), "w") as f:
    f.write('<?xml version="1.0"?>\n<UpdaterSettingsSection>\n  <UpdateFileDescription Filename="master.xml" '
            'RelativeSrvPath="index/" LocalPath="%BaseFolder%"/>\n</UpdaterSettingsSection>\n')
with open(os.path.join(root, "curl.args"), "w") as f:
    for url in urls:
        f.write('output = "%s/out/%s"\nurl = "%s"\n' % (root, url.rsplit("/", 1)[1], url))
with open(os.path.join(root, "md5.txt"), "w") as f:
    f.writelines(sums)
PY
"$SIGN" "$dir/docroot/index/master.xml"
"$SIGN" "$dir/product/updcfg.xml"

bench_start_nginx "$dir/nginx" "$dir/docroot" "$port"

cat > "$dir/settings" <<CONF
folderVariable=%BaseFolder%=$dir/product/
folderVariable=%DataFolder%=$dir/product/
temporaryFolder=$dir/work/
region=*
language=en-US
osName=Linux
osVersion=2.6
updateObjects=1,0,0
updateComponents=DAZ
networkTimeout=30
source=3,0,http://127.0.0.1:$port/,diffs/
CONF

kit_run() {
    rm -rf "$dir/work"
    "$KIT" get "$dir/settings" noLog=1 > "$dir/kit.out" 2> "$dir/kit.err" || true
}
curl_run() {
    rm -rf "$dir/out"; mkdir -p "$dir/out"
    curl -s -K "$dir/curl.args"
    (cd "$dir/out" && md5sum -c --quiet "$dir/md5.txt")
}
check_kit() {
    local good
    good="$(grep -c '^get .*|0|' "$dir/kit.out" || true)"
    [ "$good" = "$((count + 1))" ] || { echo "bench_remote_get: $good of $((count + 1)) files fetched" >&2; tail -5 "$dir/kit.out" "$dir/kit.err" >&2; exit 1; }
}

kit_run; check_kit
kit_t="$(bench_best_of_three kit_run)"; check_kit
curl_t="$(bench_best_of_three curl_run)"
awk -v n="$count" -v k="$kit_t" -v c="$curl_t" 'BEGIN {
    printf "%d files of 4-64 KB: lyrkit_upd get %.3f s, curl + md5sum -c %.3f s\n", n, k, c
}'
bench_emulation_note lyrkit_upd
awk -v n="$count" -v k="$kit_t" -v c="$curl_t" 'BEGIN {
    printf "RATIO|bench_remote_get|get of %d files / curl + md5sum|%.2f|native:curl\n", n, k / c
}'
