#!/usr/bin/env python3
"""Reference values of the update digests, computed by Python's own modules.

  digest_reference.py blobs FILE   per record of FILE (4-byte little-endian length,
                                   then the bytes): standard CRC, plain CRC, MD5 of
                                   the base64 text, in hex, blank-separated
  digest_reference.py md5 FILE...  per file: the MD5 in hex
"""
import base64
import hashlib
import struct
import sys
import zlib


def blobs(path):
    data = open(path, 'rb').read()
    at = 0
    while at < len(data):
        (length,) = struct.unpack_from('<I', data, at)
        at += 4
        chunk = data[at:at + length]
        at += length
        standard = zlib.crc32(chunk) & 0xFFFFFFFF
        plain = ~zlib.crc32(chunk, 0xFFFFFFFF) & 0xFFFFFFFF
        text = hashlib.md5(base64.b64encode(chunk)).hexdigest()
        print('%08x %08x %s' % (standard, plain, text))


def md5(paths):
    for path in paths:
        print(hashlib.md5(open(path, 'rb').read()).hexdigest())


if __name__ == '__main__':
    if sys.argv[1] == 'blobs':
        blobs(sys.argv[2])
    elif sys.argv[1] == 'md5':
        md5(sys.argv[2:])
    else:
        sys.exit(2)
