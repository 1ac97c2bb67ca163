#!/usr/bin/env python3
"""Writes hostile and honest archives for the scan tests, with python's
zipfile and the zip tool. Nothing here is downloaded: every archive is made
from the bytes given on the command line.

  hostile_zips.py bomb OUT [INNER ENTRIES SIZE]
      a zip of INNER distinct zips of ENTRIES entries of SIZE zero bytes
      (default 16, 16, 63 MiB); the deflated stream of the zeros is made
      once and reused, so writing it takes well under a second.
  hostile_zips.py unexamined DIR SAMPLE
      zips that each hold SAMPLE in a form the kit's archiver cannot take
      out: an entry over 64 MiB, bzip2, lzma, encrypted by the zip tool,
      and written to a pipe (data descriptors) by the zip tool and by
      zipfile.
  hostile_zips.py deep OUT LEVELS SAMPLE
      SAMPLE inside LEVELS zips, each the only (stored) entry of the next.
  hostile_zips.py honest OUT SAMPLE [MIB]
      a zip of MIB (default 100) MiB of log lines in four entries,
      SAMPLE as the last entry.
"""
import os
import struct
import subprocess
import sys
import zipfile
import zlib

MIB = 1 << 20


def raw_deflate(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def zip_of_deflated(entries):
    """A zip of (name, deflated bytes, crc, size) entries, written by hand so
    that one deflated stream can stand for many entries."""
    body = b""
    central = b""
    for name, packed, crc, size in entries:
        encoded = name.encode()
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, crc, len(packed), size,
                            len(encoded), 0) + encoded + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x21, crc, len(packed),
                               size, len(encoded), 0, 0, 0, 0, 0, offset) + encoded
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(body), 0)
    return body + central + end


def bomb(out, inner=16, entries=16, size=63 * MIB):
    zeros = bytes(size)
    packed = raw_deflate(zeros)
    crc = zlib.crc32(zeros)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as outer:
        for i in range(inner):
            names = ["part%02d/zeros%02d.bin" % (i, j) for j in range(entries)]
            outer.writestr("inner%02d.zip" % i, zip_of_deflated([(n, packed, crc, size) for n in names]))


class Unseekable:
    """A stream zipfile cannot seek in, as a pipe: it writes data descriptors."""

    def __init__(self, target):
        self.target = target

    def write(self, data):
        return self.target.write(data)

    def flush(self):
        self.target.flush()


def unexamined(folder, sample_path):
    with open(sample_path, "rb") as f:
        sample = f.read()
    name = os.path.basename(sample_path)
    with zipfile.ZipFile(os.path.join(folder, "over-64mib.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(name, sample + bytes(64 * MIB + 1024))
    with zipfile.ZipFile(os.path.join(folder, "bzip2.zip"), "w", zipfile.ZIP_BZIP2) as z:
        z.writestr(name, sample)
    with zipfile.ZipFile(os.path.join(folder, "lzma.zip"), "w", zipfile.ZIP_LZMA) as z:
        z.writestr(name, sample)
    with open(os.path.join(folder, "pipe-zipfile.zip"), "wb") as f:
        with zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(name, sample)
    here = os.path.dirname(os.path.abspath(sample_path))
    subprocess.run(["zip", "-q", "-P", "secret", os.path.abspath(os.path.join(folder, "encrypted.zip")), name],
                   cwd=here, check=True)
    with open(os.path.join(folder, "pipe-zip.zip"), "wb") as f:
        zipper = subprocess.Popen(["zip", "-q", "-", name], cwd=here, stdout=subprocess.PIPE)
        f.write(zipper.stdout.read())
        if zipper.wait() != 0:
            raise SystemExit("zip to a pipe failed")


def stored_zip(name, data):
    """A zip of one stored entry, written by hand (zipfile's own overhead
    would dominate thousands of levels)."""
    encoded = name.encode()
    crc = zlib.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x21, crc, len(data), len(data), len(encoded), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 10, 10, 0, 0, 0, 0x21, crc, len(data), len(data),
                          len(encoded), 0, 0, 0, 0, 0, 0) + encoded
    body = len(local) + len(encoded) + len(data)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), body, 0)
    return b"".join((local, encoded, data, central, end))


def deep(out, levels, sample_path):
    with open(sample_path, "rb") as f:
        data = f.read()
    name = os.path.basename(sample_path)
    for level in range(levels):
        data = stored_zip(name, data)
        name = "level%d.zip" % (levels - level)
    with open(out, "wb") as f:
        f.write(data)


def honest(out, sample_path, mib=100):
    with open(sample_path, "rb") as f:
        sample = f.read()
    # An ordinary log: a megabyte of lines that differ, repeated.
    lines = b"".join(b"%08d request %d served in %d ms by worker %d\n" % (n, (n * 7919) % 1000003, (n * 31) % 997, n % 13)
                     for n in range(20000))
    block = (lines * (MIB // len(lines) + 1))[:MIB]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for i in range(4):
            z.writestr("log%d.txt" % i, block * (mib // 4))
        z.writestr(os.path.basename(sample_path), sample)


def main(argv):
    if len(argv) >= 3 and argv[1] == "bomb":
        bomb(argv[2], *[int(a) for a in argv[3:6]])
    elif len(argv) == 4 and argv[1] == "unexamined":
        unexamined(argv[2], argv[3])
    elif len(argv) == 5 and argv[1] == "deep":
        deep(argv[2], int(argv[3]), argv[4])
    elif len(argv) in (4, 5) and argv[1] == "honest":
        honest(argv[2], argv[3], *[int(a) for a in argv[4:5]])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
