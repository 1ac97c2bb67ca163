#!/usr/bin/env bash
# Scan speed of the engine driver over zips of real text, against reading
# the same files.
#
#   bench_scan_zips [ZIPS [MEGABYTES]]   (default 50 zips of up to 40 MB of
#                                        text; LYR_BENCH_QUICK=1: 10 MB)
#
# Packs text files of this machine (documentation, licences, Perl and Python
# sources) into ZIPS deflated zips with python3's zipfile, reads them once to
# warm the page cache, then takes the best of three runs of: `cat` of the
# zips (native), the i386 read of every byte (lyrkit_readall, built as the
# driver is), the driver with the test bases, and the driver with archives
# off (--plain). The ratios are the driver's time over
# each read.
set -euo pipefail

BUILD="${LYR_BUILD_DIR:-@PROJECT_BINARY_DIR@}"
DRIVER="$BUILD/testkit/driver/lyrscan-driver"
READ_ALL="$BUILD/testkit/support/lyrkit_readall"
NAME=bench_scan_zips
# shellcheck source=/dev/null
source "@PROJECT_SOURCE_DIR@/testkit/support/bench_timing.sh"
ZIPS="${1:-50}"
if bench_quick; then MEGABYTES="${2:-10}"; else MEGABYTES="${2:-40}"; fi

for tool in "$DRIVER" "$READ_ALL"; do
    [ -x "$tool" ] || { echo "$NAME: $tool is not built" >&2; exit 2; }
done
command -v python3 > /dev/null || { echo "$NAME: python3 is needed to write the zips" >&2; exit 2; }

corpus="$(mktemp -d "${TMPDIR:-/tmp}/lyr-zips.XXXXXX")"
trap 'rm -rf "$corpus"' EXIT

python3 - "$corpus" "$ZIPS" "$MEGABYTES" <<'PY'
import os, sys, zipfile
out, zips, budget = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) << 20
kinds = (".txt", ".py", ".md", ".html", ".pm", ".pod", ".rst", ".pl")
texts, total = [], 0
for root in ("/usr/share/doc", "/usr/share/common-licenses", "/usr/share/perl", "/usr/share/perl5",
             "/usr/lib/python3", "/usr/share/python3"):
    for folder, subfolders, files in os.walk(root):
        subfolders.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if not (name.endswith(kinds) or name in ("copyright", "changelog")) or os.path.islink(path):
                continue
            try:
                size = os.path.getsize(path)
                if size < 2000 or size > 400000 or total + size > budget:
                    continue
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if b"\0" in data:
                continue
            texts.append((path.lstrip("/"), data))
            total += len(data)
if len(texts) < zips:
    sys.exit("too few text files on this machine")
for i in range(zips):
    with zipfile.ZipFile("%s/text%03d.zip" % (out, i), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in texts[i::zips]:
            z.writestr(name, data)
print("%d text files, %.1f MB of text" % (len(texts), total / 1048576.0))
PY
bytes="$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s}')"

list() { find "$corpus" -type f -name '*.zip' -print0 | sort -z; }
read_cat() { list | xargs -0 cat > /dev/null; }
read_i386() { list | xargs -0 "$READ_ALL" > /dev/null; }
scan_with() {  # [DRIVER OPTION]
    local rc=0
    list | xargs -0 "$DRIVER" --quiet "$@" > "$corpus.out" 2>/dev/null || rc=$?
    if [ "$rc" != 0 ]; then
        echo "$NAME: the driver reported findings or errors on the clean zips (exit $rc):" >&2
        head -5 "$corpus.out" >&2
        exit 1
    fi
}
scan_archives() { scan_with; }
scan_plain() { scan_with --plain; }

read_cat
cat_seconds="$(bench_best_of_three read_cat)"
i386_seconds="$(bench_best_of_three read_i386)"
scan_seconds="$(bench_best_of_three scan_archives)"
plain_seconds="$(bench_best_of_three scan_plain)"
rm -f "$corpus.out"

awk -v bytes="$bytes" -v zips="$ZIPS" -v c="$cat_seconds" -v i="$i386_seconds" -v s="$scan_seconds" \
    -v p="$plain_seconds" 'BEGIN {
    mb = bytes / 1048576
    printf "corpus: %d zips, %.1f MB\n", zips, mb
    printf "cat:                       %.3f s, %.1f MB/s\n", c, mb / c
    printf "i386 read of every byte:   %.3f s, %.1f MB/s\n", i, mb / i
    printf "driver:                    %.3f s, %.1f MB/s of zips\n", s, mb / s
    printf "driver with archives off:  %.3f s\n", p
}'
bench_ratio "$NAME" "driver over $ZIPS zips of real text / cat of the zips" "$scan_seconds" "$cat_seconds" native:cat
bench_ratio "$NAME" "driver with archives off over the same zips / cat" "$plain_seconds" "$cat_seconds" native:cat
bench_ratio "$NAME" "driver over $ZIPS zips of real text / i386 read of every byte" "$scan_seconds" "$i386_seconds" i386
bench_ratio "$NAME" "driver with archives off / i386 read of every byte" "$plain_seconds" "$i386_seconds" i386
