#!/usr/bin/env python3
"""Writes zips of real text, as common archivers make them, for the archive
findings test: make_text_zips.py OUTDIR EICARFILE TEXTFILE...

The texts are the machine's own (licences, copyright notes); the entry names
are fixed here, so what the scan reports does not depend on which texts the
machine has. Exit 2 when fewer than 8 usable texts are given."""
import io
import sys
import zipfile

MARK = b"EICAR"
LIMIT = 24  # enough for every kind of block, quick to scan


def texts(paths):
    found = []
    for path in sorted(paths):
        try:
            with open(path, "rb") as f:
                data = f.read(200000)
        except OSError:
            continue
        if len(data) < 2000 or b"\0" in data or MARK in data:
            continue
        found.append(data)
        if len(found) == LIMIT:
            break
    return found


def archive(entries):
    """entries: (name, bytes, compress_type, level)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, method, level in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
            info.compress_type = method
            info.external_attr = 0o644 << 16
            z.writestr(info, data, compresslevel=level)
    return out.getvalue()


def main():
    out_dir, eicar_file = sys.argv[1], sys.argv[2]
    real = texts(sys.argv[3:])
    if len(real) < 8:
        return 2
    with open(eicar_file, "rb") as f:
        eicar = f.read()
    D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED

    def write(name, data):
        with open(out_dir + "/" + name, "wb") as f:
            f.write(data)

    # Dynamic Huffman blocks (the usual case), then every level and method.
    write("text.zip", archive([("text/%02d.txt" % i, t, D, 6) for i, t in enumerate(real)]))
    write("levels.zip", archive([("level%d/%02d.txt" % (i % 10, i), t, S if i % 10 == 5 else D, i % 10)
                                 for i, t in enumerate(real)]))
    # Short entries come out as fixed Huffman blocks.
    write("short.zip", archive([("short/%02d.txt" % i, t[:40], D, 9) for i, t in enumerate(real)]))
    write("text-eicar.zip", archive([("text/a.txt", real[0], D, 6), ("eicar.com", eicar, D, 6),
                                     ("text/b.txt", real[1], D, 9)]))

    # Two identical inner archives in a row: the second is a repeat.
    inner = archive([("in/a.txt", real[2], D, 6), ("in/eicar.com", eicar, D, 6)])
    write("twins.zip", archive([("one.zip", inner, S, 0), ("two.zip", inner, S, 0), ("z.txt", real[3], D, 6)]))

    # Inner archives of the same size with the same first and last blocks,
    # different only in between: no repeat, each is examined.
    tail = "in/" + "n" * 70 + ".txt"
    padded = eicar + b" " * (len(real[4]) - len(eicar))
    clean_inner = archive([("in/a.txt", real[5], S, 0), (tail, real[4], S, 0)])
    dirty_inner = archive([("in/a.txt", real[5], S, 0), (tail, padded, S, 0)])
    assert len(clean_inner) == len(dirty_inner) and clean_inner[:64] == dirty_inner[:64]
    write("near-twins.zip", archive([("clean.zip", clean_inner, S, 0), ("dirty.zip", dirty_inner, S, 0)]))

    # The same archive twice at the top: each file is scanned on its own.
    both = archive([("x/eicar.com", eicar, D, 6), ("x/t.txt", real[6], D, 6)])
    write("same-1.zip", both)
    write("same-2.zip", both)
    # Nested three deep, the innermost deflated.
    deep = archive([("d3/eicar.com", eicar, D, 9)])
    for level in (2, 1):
        deep = archive([("d%d/t.txt" % level, real[7], D, 6), ("d%d/inner.zip" % level, deep, D, 6)])
    write("deep.zip", deep)
    return 0


if __name__ == "__main__":
    sys.exit(main())
