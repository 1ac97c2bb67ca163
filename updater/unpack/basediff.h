// Differences of base files. The local base is prepared (OXM blocks unpacked
// and delta-coded, else SQZE data unpacked, else taken as it is), identified by
// size and folded MD5, and the DIFF record made for exactly that base turns it
// into the new one, which is then put back into its delivered form.
//
// DIFF record (little-endian): 0 "DIFF", 4 CRC-32 of bytes 8 to the record's
// end, 8 record size, 12 version 2, 14 flags (1 re-pack as OXM, 2 restore the
// record fields, 4 LZMA-packed table, 8 a 64-byte trailer follows the header),
// 16 folded MD5 of the base, 24 folded MD5 of the result, 32 base size,
// 36 result size, 40 table size, 44 CRC-32 of the table, 48 [trailer] table.
// BDIF container: 0 "BDIF", 4 CRC-32 of bytes 8 to the loaded size, 8 version
// 1, 12 loaded size, 16 record sizes ended by 0xFFFFFFFF, then the records.
// SQZE data: 0 "SQZE", 4 version 1, 8 header size, 12 unpacked size, 16 packed
// size, 20 CRC-32 of the packed bytes; unpacked it carries "SQZU".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "base/localfile.h"
#include "base/vxstring.h"

namespace VXUPD {

class Log;

constexpr size_t kDiffHeaderSize = 48;
constexpr size_t kDiffTrailerSize = 64;
constexpr size_t kBdifHeaderSize = 16;
constexpr size_t kSqzeHeaderSize = 24;
// The largest base, difference table or result accepted when the caller names no smaller one.
constexpr uint32_t kBaseDifferenceDefaultCap = 1024u * 1024u * 1024u;

enum DiffFlags : uint16_t {
    kDiffRepackOxm = 1,
    kDiffRestoreRecords = 2,
    kDiffLzmaTable = 4,
    kDiffTrailer = 8,
};

struct DifferenceApplier {
    explicit DifferenceApplier(uint32_t cap = kBaseDifferenceDefaultCap) : cap(cap) {}

    Bytes preparedBase;
    unsigned char baseDigest[8] = {};
    std::map<uint32_t, Bytes> records;
    uint32_t cap;

    bool preload(const Bytes& difference, Log* log);
    bool loadDifference(uint32_t index, const Bytes& record, Log* log);
    // The first record, in index order, made for the prepared base; -1 when none is.
    int findCompatibleIndex() const;
};

bool applyDifference(DifferenceApplier& applier, int index, Bytes& output, Log* log);
bool uncompressSqze(const Bytes& sqze, Bytes& output, Log* log, uint32_t cap = kBaseDifferenceDefaultCap);
// The delivered new file is appended to the output.
bool applyBinaryDifference(const Bytes& oldFile, const Bytes& difference, Bytes& output, Log* log,
                           uint32_t cap = kBaseDifferenceDefaultCap);
// Reads both files, applies and writes the result beside-and-rename: a failure
// leaves whatever was under the result's name (the old file itself included).
bool applyFileDifference(const STRING& oldPath, const STRING& differencePath, const STRING& resultPath, Log* log,
                         uint32_t cap = kBaseDifferenceDefaultCap);

}  // namespace VXUPD
