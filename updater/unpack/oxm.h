// OXM base files as the update program rewrites them: a 198-byte header, a
// table of 36-byte block records and the blocks' data. A compressed block is
// the block LZ stream of its data with byte k xor-ed with k mod 256.
//
// Header (little-endian): 0 leading block, 64 first part of the base header,
// 128 "QJ.8", 140 file size, 144 table offset, 148 block count,
// 190 blockHash of bytes 64-127, 194 blockHash of bytes 128-193.
// Short form: the file begins with the base header itself (magic at 64); the
// working header is the file's first 64 bytes followed by its first 134.
//
// Block record: 0 type, 2 table kind, 4 data offset, 8 stored size,
// 12 unpacked size, 16 compressed flag, 20 record count, 24 blockHash of the
// stored bytes; every other byte is carried over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/localfile.h"

namespace VXUPD {

class Log;

constexpr size_t kOxmHeaderSize = 198;
constexpr size_t kOxmShortHeaderSize = 134;
constexpr size_t kOxmBlockRecordSize = 36;
constexpr size_t kOxmTrailerSize = 64;
// The largest unpacked base (and block) accepted when the caller names no smaller one.
constexpr uint32_t kOxmDefaultCap = 1024u * 1024u * 1024u;

class OxmBaseCodec {
public:
    // compress 0 unpacks every compressed block, 1 packs every block; the
    // rewritten file is appended to the output (header, table, blocks in table
    // order). Unpacked sizes are checked against the stored bytes and the cap
    // before anything is allocated.
    static bool pack(const Bytes& input, Bytes& output, int compress, Log* log, uint32_t cap = kOxmDefaultCap);
    // Rewrites one 32-bit field of every signature table record as the
    // difference to the previous record's (restore 0) or back (restore 1).
    static bool prepareForDifference(Bytes& base, int restore, Log* log);
    // pack with compress 0, then prepare.
    static bool unpackForDifference(const Bytes& input, Bytes& output, Log* log, uint32_t cap = kOxmDefaultCap);
    // pack with compress 1 into a buffer that is appended to the output on success only.
    static bool repack(const Bytes& input, Bytes& output, Log* log, uint32_t cap = kOxmDefaultCap);
};

}  // namespace VXUPD
