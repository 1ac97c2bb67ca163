/*
 * Rebuilds a new file from an old one and a binary difference, which is either a single DIFF
 * record or a BDIF container of several, each made for one particular base. The old file is first
 * brought into its unpacked form, and its size and folded MD5 then select the record to apply.
 * That record's table is unpacked, checked and applied, and the result is checked again before it
 * is packed back into its original form. DifferenceApplier carries the state between the steps:
 * the records, the prepared base, its digest and the size limit. The base and its digest must
 * therefore be set before a record is looked up. Each public step that allocates runs inside a
 * guard that turns exhausted memory into a plain failure.
 */
#include "unpack/basediff.h"

#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/digests.h"
#include "base/hostinterfaces.h"
#include "base/results.h"
#include "unpack/difftable.h"
#include "unpack/lzblock.h"
#include "unpack/oxm.h"
#include "unpack/vxz.h"

namespace VXUPD {

namespace {

// Ends the list of record sizes in a BDIF container, so it cannot itself be a record size.
constexpr uint32_t kListEnd = 0xFFFFFFFFu;
// The header and one list word; a container at least this long lets the first word be read without
// a further check.
constexpr size_t kBdifLeastSize = kBdifHeaderSize + 4;

// Built byte by byte, so the field may lie at any alignment and the host's byte order does not
// matter.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Clamps sizes for the %d log fields: 3000000000 is printed as 2147483647, not as a negative
// number.
int asInt(size_t value) { return value > size_t(INT32_MAX) ? INT32_MAX : static_cast<int>(value); }
// The log lines print CRCs with %d, so values from 0x80000000 up appear negative, for example
// 0xFFFFFFFF as -1.
int signedCrc(uint32_t crc) { return static_cast<int32_t>(crc); }

// Runs a step, turning an exhausted memory into a plain false with one line.
template <typename Step>
bool guarded(Log* log, const char* what, Step step) {
    // Only these two exceptions are absorbed; length_error is what a container throws when asked
    // for more than it can ever hold. Others pass through to the caller. The step may have partly
    // filled its output by then, so callers must not use it after false.
    try {
        return step();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (log) log->print("%s, not enough memory", what);
    return false;
}

// A lone DIFF becomes record 0. A BDIF holds a header, a list of 32-bit record sizes closed by
// kListEnd, and then the records in the same order, so the position in the list becomes the
// record's index. Any other magic returns false without a log line.
bool preloadRecords(DifferenceApplier& applier, const Bytes& difference, Log* log) {
    const int size = asInt(difference.size());
    if (difference.size() <= kDiffHeaderSize) {
        if (log)
            log->print("Failed to preload difference, buffer size %d is not enough to fit binary difference header "
                       "(sizes %d, %d)",
                       size, int(kBdifLeastSize), int(kDiffHeaderSize));
        return false;
    }
    const unsigned char* data = difference.data();
    if (std::memcmp(data, "DIFF", 4) == 0) return applier.loadDifference(0, difference, log);
    if (std::memcmp(data, "BDIF", 4) != 0) return false;
    const uint16_t version = le16(data + 8);
    if (version != 1) {
        if (log) log->print("Failed to preload difference version %d, expected version %d", int(version), 1);
        return false;
    }
    // The container states its own length. Bytes of the buffer beyond it are ignored, and all
    // bounds below are measured against this value.
    const uint32_t loaded = le32(data + 12);
    if (loaded > difference.size()) {
        if (log)
            log->print("Failed to preload difference, buffer size %d is not enough to fit loaded size %d", size,
                       int(loaded));
        return false;
    }
    // Must come before the CRC, because loaded - 8 is unsigned and would wrap for a smaller value.
    if (loaded < kBdifLeastSize) {
        if (log)
            log->print("Failed to preload difference, loaded size %u is below the least container size %d", loaded,
                       int(kBdifLeastSize));
        return false;
    }
    // Starts at offset 8, leaving out the magic and the stored CRC itself.
    const uint32_t computed = standardCrc32(data + 8, loaded - 8);
    const uint32_t stored = le32(data + 4);
    if (computed != stored) {
        if (log)
            log->print("Failed to preload difference, CRC %d check failed, expected %d", signedCrc(computed),
                       signedCrc(stored));
        return false;
    }
    const uint32_t first = le32(data + kBdifHeaderSize);
    // An end mark in first place means a container with no records, which is refused.
    if (first == kListEnd) {
        if (log) log->print("Failed to preload difference, bind latency check failed %d, expected %d", int(first), -1);
        return false;
    }
    std::vector<uint32_t> sizes;
    size_t position = kBdifHeaderSize;
    for (;;) {
        // position never passes loaded, so the subtraction cannot wrap. A list without an end mark
        // stops here instead of reading on.
        if (loaded - position < 4) {
            if (log) log->print("Failed to preload difference, the record size list runs past the loaded size %u", loaded);
            return false;
        }
        const uint32_t recordSize = le32(data + position);
        position += 4;
        if (recordSize == kListEnd) break;
        sizes.push_back(recordSize);
    }
    for (size_t k = 0; k < sizes.size(); ++k) {
        // Compares with what is left instead of adding to position, so a huge size cannot
        // overflow. With loaded 200 and position 60, a record of 140 bytes fits and one of 141
        // does not.
        if (sizes[k] > loaded - position) {
            if (log)
                log->print("Failed to preload difference, record %d of %u bytes runs past the loaded size %u", int(k),
                           sizes[k], loaded);
            return false;
        }
        const Bytes record(data + position, data + position + sizes[k]);
        // One bad record fails the whole preload, but the records stored before it stay in the
        // applier.
        if (!applier.loadDifference(static_cast<uint32_t>(k), record, log)) return false;
        position += sizes[k];
    }
    return true;
}

// Checks one DIFF record and stores a copy under index, replacing an earlier one there.
// applyRecord later reads the header fields relying on these checks.
bool loadRecord(DifferenceApplier& applier, uint32_t index, const Bytes& record, Log* log) {
    const int size = asInt(record.size());
    if (record.size() < kDiffHeaderSize) {
        if (log)
            log->print("Failed to load difference, buffer size %d is not enought to fit difference header %d", size,
                       int(kDiffHeaderSize));
        return false;
    }
    const unsigned char* data = record.data();
    if (std::memcmp(data, "DIFF", 4) != 0) return false;
    const uint16_t version = le16(data + 12);
    if (version != 2) {
        if (log) log->print("Failed to load difference version %d, expected version %d", int(version), 2);
        return false;
    }
    const uint32_t recordSize = le32(data + 8);
    // The buffer may be longer than the record. The copy keeps the surplus bytes, so later code
    // has to use the size in the header and not that of the buffer.
    if (recordSize > record.size()) {
        if (log)
            log->print("Failed to load difference, difference buffer size %d, is not expected. Expected %d", size,
                       int(recordSize));
        return false;
    }
    // A record flagged with a trailer must also have room for it, since the table starts only
    // after it. Without this check the table length computed in applyRecord could wrap below zero.
    const size_t least = (le16(data + 14) & kDiffTrailer) ? kDiffHeaderSize + kDiffTrailerSize : kDiffHeaderSize;
    if (recordSize < least) {
        if (log) log->print("Failed to load difference, record size %u is below its header size %d", recordSize, int(least));
        return false;
    }
    const uint32_t computed = standardCrc32(data + 8, recordSize - 8);
    const uint32_t stored = le32(data + 4);
    if (computed != stored) {
        if (log)
            log->print("Failed to load difference, CRC %d check failed, expected %d", signedCrc(computed),
                       signedCrc(stored));
        return false;
    }
    applier.records[index] = record;
    return true;
}

// An unpacked SQZU result goes back to SQZE; the packing must reproduce the
// header's packed size and CRC exactly.
bool repackSqze(Bytes& result, Log* log) {
    const uint32_t headerSize = le32(result.data() + 8);
    const uint32_t unpacked = le32(result.data() + 12);
    const uint32_t packedSize = le32(result.data() + 16);
    const uint32_t headerCrc = le32(result.data() + 20);
    // Added in 64 bits, because in 32 bits 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass.
    if (headerSize < kSqzeHeaderSize || uint64_t(headerSize) + unpacked > result.size()) {
        if (log)
            log->print("Failed to apply difference, SQZU header size %u and unpacked size %u do not fit the result size %d",
                       headerSize, unpacked, asInt(result.size()));
        return false;
    }
    // Copies the whole stated header, including whatever follows the fixed fields; only the magic
    // changes. Bytes after the unpacked data are dropped.
    Bytes fresh(result.begin(), result.begin() + headerSize);
    std::memcpy(fresh.data(), "SQZE", 4);
    Bytes packed;
    const int count = lzCompressBlock(result.data() + headerSize, packed, unpacked);
    // A negative count means failure and must be tested before the cast, which would turn it into
    // a large size.
    if (count < 0 || uint32_t(count) != packedSize) {
        if (log)
            log->print("Failed to apply difference, difference file corrupted, compressed size %d, size from header %d, "
                       "result size %d",
                       count, int(packedSize), asInt(packed.size()));
        return false;
    }
    const uint32_t computed = standardCrc32(packed.data(), packed.size());
    if (computed != headerCrc) {
        // The stored value comes first in this line.
        if (log)
            log->print("Failed to apply difference, CRC %d check failed, expected %d", signedCrc(headerCrc),
                       signedCrc(computed));
        return false;
    }
    fresh.insert(fresh.end(), packed.begin(), packed.end());
    result.swap(fresh);
    return true;
}

// Applies one stored record to the prepared base. If output already holds data, an unpacked result
// is added after it. The header's checks cover successive stages: the CRC at 44 the unpacked
// table, the size at 36 and digest at 24 the raw result.
bool applyRecord(DifferenceApplier& applier, int index, Bytes& output, Log* log) {
    const auto found = index < 0 ? applier.records.end() : applier.records.find(static_cast<uint32_t>(index));
    // An index must both exist and lie below the number of records. A single record stored under 5
    // is refused, as 5 is not below 1.
    if (found == applier.records.end() || size_t(index) >= applier.records.size()) {
        if (log)
            log->print("Failed to apply difference, index %d out of range 0 - %d", index, asInt(applier.records.size()));
        return false;
    }
    const Bytes& record = found->second;
    const unsigned char* data = record.data();
    const uint16_t flags = le16(data + 14);
    const uint32_t recordSize = le32(data + 8);
    // In the record the trailer sits between header and table, although it ends up behind the
    // result in the output.
    const size_t tableStart = (flags & kDiffTrailer) ? kDiffHeaderSize + kDiffTrailerSize : kDiffHeaderSize;
    // loadDifference let in only records that hold their header and size.
    if (record.size() < recordSize || recordSize < tableStart) return false;
    const uint32_t tableSize = le32(data + 40);
    const size_t packedLength = recordSize - tableStart;
    // The size comes from the record, so it is held to the limit before any memory is taken for
    // the table.
    if (tableSize > applier.cap) {
        if (log)
            log->print("Failed to apply difference, difference table size %u exceeds the limit %u", tableSize,
                       applier.cap);
        return false;
    }
    // A table stored as is must fit in the record's remaining bytes. For an LZMA table the size is
    // that after unpacking and may rightly be larger.
    if (!(flags & kDiffLzmaTable) && tableSize > packedLength) {
        if (log)
            log->print("Failed to apply difference, difference table size %u does not fit the record's %d bytes",
                       tableSize, asInt(packedLength));
        return false;
    }
    Bytes table;
    if (flags & kDiffLzmaTable) {
        if (!lzmaUnpackTo(data + tableStart, packedLength, tableSize, table)) {
            if (log)
                log->print("Failed to apply difference, lzma unpack error (size %d, unpack difference size %d)",
                           asInt(packedLength), int(tableSize));
            return false;
        }
    } else {
        table.assign(data + tableStart, data + tableStart + tableSize);
    }
    const uint32_t tableCrc = standardCrc32(table.data(), table.size());
    if (tableCrc != le32(data + 44)) {
        if (log)
            log->print("Failed to apply difference, CRC %d check error, expected %d", signedCrc(tableCrc),
                       signedCrc(le32(data + 44)));
        return false;
    }
    Bytes result;
    // No result size is demanded here, as the header's value is compared below; the limit still
    // goes along.
    if (!applyDifferenceTable(applier.preparedBase, table, result, log, kAnyResultSize, applier.cap)) return false;
    // Swapping with an empty temporary releases the table's memory before the packing steps;
    // clear() would keep it allocated.
    Bytes().swap(table);

    const uint32_t resultSize = le32(data + 36);
    unsigned char digest[8];
    foldedMd5(result, digest);
    // The header describes the result as the table produces it, so this check has to precede the
    // restoring and repacking below.
    if (result.size() != resultSize || std::memcmp(digest, data + 24, 8) != 0) {
        if (log)
            log->print("Failed to apply difference, buffer size %d, code size %d", asInt(result.size()), int(resultSize));
        return false;
    }
    if ((flags & kDiffRestoreRecords) && !OxmBaseCodec::prepareForDifference(result, 1, log)) return false;
    // The size test comes first so that the header fields can be read. Results that are not SQZU
    // with a 1 in the second word skip the packing.
    if (result.size() > kSqzeHeaderSize && std::memcmp(result.data(), "SQZU", 4) == 0 && le32(result.data() + 4) == 1 &&
        !repackSqze(result, log))
        return false;
    if (flags & kDiffRepackOxm) {
        if (!OxmBaseCodec::repack(result, output, log, applier.cap)) return false;
    } else if (output.empty()) {
        output.swap(result);
    } else {
        output.insert(output.end(), result.begin(), result.end());
    }
    // The trailer is copied unchanged from the record and must come last, after any repacking.
    if (flags & kDiffTrailer)
        output.insert(output.end(), data + kDiffHeaderSize, data + kDiffHeaderSize + kDiffTrailerSize);
    return true;
}

// Turns SQZE into SQZU: the same header with a new magic, followed by the unpacked data. Packed
// size and CRC stay in the header because repackSqze needs them. Input with another magic or
// version word fails without a log line, which lets applyWhole use this as a probe.
bool uncompressSqzeData(const Bytes& sqze, Bytes& output, Log* log, uint32_t cap) {
    const int size = asInt(sqze.size());
    if (sqze.size() < kSqzeHeaderSize) {
        if (log)
            log->print("Failed to uncompress SQZE, buffer size %d is not enough to fit SQZE header %d", size,
                       int(kSqzeHeaderSize));
        return false;
    }
    const unsigned char* data = sqze.data();
    if (std::memcmp(data, "SQZE", 4) != 0 || le32(data + 4) != 1) return false;
    const uint32_t headerSize = le32(data + 8);
    const uint32_t unpacked = le32(data + 12);
    const uint32_t packedSize = le32(data + 16);
    if (headerSize < kSqzeHeaderSize || uint64_t(headerSize) + packedSize > sqze.size()) {
        if (log)
            log->print("Failed to uncompress SQZE, header size %u and packed size %u do not fit the buffer size %d",
                       headerSize, packedSize, size);
        return false;
    }
    const uint32_t computed = standardCrc32(data + headerSize, packedSize);
    const uint32_t stored = le32(data + 20);
    if (computed != stored) {
        if (log)
            log->print("Failed to uncompress SQZE, CRC %d check failed, expected %d", signedCrc(computed),
                       signedCrc(stored));
        return false;
    }
    // Rejects an unpacked size that the packed bytes could not produce, before memory is reserved
    // for it. With no packed bytes, only an unpacked size of 0 passes.
    if (uint64_t(unpacked) > uint64_t(packedSize) * kLzMaxExpansion) {
        if (log)
            log->print("Failed to uncompress SQZE, unpacked size %u cannot come from %u packed bytes", unpacked,
                       packedSize);
        return false;
    }
    if (uint64_t(headerSize) + unpacked > cap) {
        if (log) log->print("Failed to uncompress SQZE, unpacked size %u exceeds the limit %u", unpacked, cap);
        return false;
    }
    // Sized up front because the unpacker writes straight in behind the header. If unpacking fails
    // after this point, output is left partly filled.
    output.assign(size_t(headerSize) + unpacked, 0);
    std::memcpy(output.data(), data, headerSize);
    std::memcpy(output.data(), "SQZU", 4);
    const int count = lzDecompressBlock(data + headerSize, packedSize, output.data() + headerSize, unpacked);
    if (count < 0 || uint32_t(count) != unpacked) {
        if (log) log->print("Failed to uncompress SQZE, size %d check failed, expected %d", count, int(unpacked));
        return false;
    }
    return true;
}

bool applyWhole(const Bytes& oldFile, const Bytes& difference, Bytes& output, Log* log, uint32_t cap) {
    if (oldFile.empty() || difference.empty()) {
        if (log)
            log->print("Failed to apply binary difference, invalid parameter original size %d, difference size %d",
                       asInt(oldFile.size()), asInt(difference.size()));
        return false;
    }
    DifferenceApplier applier(cap);
    // Tries the forms in turn: OXM, then SQZE, then the file as it is. A failed attempt is not an
    // error, since the record lookup decides whether the base fits.
    if (!OxmBaseCodec::unpackForDifference(oldFile, applier.preparedBase, log, cap)) {
        // Removes anything the failed attempt may have left. In the last case the assignment
        // replaces the leftovers of a failed SQZE attempt too.
        applier.preparedBase.clear();
        if (!uncompressSqze(oldFile, applier.preparedBase, log, cap)) applier.preparedBase = oldFile;
    }
    // Taken over the prepared base, not over the file on disk, and needed before
    // findCompatibleIndex compares it.
    foldedMd5(applier.preparedBase, applier.baseDigest);
    if (!applier.preload(difference, log)) return false;
    const int index = applier.findCompatibleIndex();
    if (index < 0) {
        if (log) log->print("Failed to apply binary difference, compatible index is not found");
        return false;
    }
    return applyDifference(applier, index, output, log);
}

}  // namespace

bool DifferenceApplier::preload(const Bytes& difference, Log* log) {
    return guarded(log, "Failed to preload difference", [&] { return preloadRecords(*this, difference, log); });
}

bool DifferenceApplier::loadDifference(uint32_t index, const Bytes& record, Log* log) {
    return guarded(log, "Failed to load difference", [&] { return loadRecord(*this, index, record, log); });
}

// Returns the first record found whose base size (offset 32) and eight digest bytes (offset 16)
// match the prepared base, or -1. preparedBase and baseDigest must be set beforehand.
int DifferenceApplier::findCompatibleIndex() const {
    for (const auto& entry : records) {
        const Bytes& record = entry.second;
        // Skips records too short for the compared fields, and indexes that do not fit the int
        // returned.
        if (record.size() < kDiffHeaderSize || entry.first > uint32_t(INT_MAX)) continue;
        if (le32(record.data() + 32) == preparedBase.size() && std::memcmp(record.data() + 16, baseDigest, 8) == 0)
            return static_cast<int>(entry.first);
    }
    return -1;
}

bool applyDifference(DifferenceApplier& applier, int index, Bytes& output, Log* log) {
    return guarded(log, "Failed to apply difference", [&] { return applyRecord(applier, index, output, log); });
}

bool uncompressSqze(const Bytes& sqze, Bytes& output, Log* log, uint32_t cap) {
    return guarded(log, "Failed to uncompress SQZE", [&] { return uncompressSqzeData(sqze, output, log, cap); });
}

bool applyBinaryDifference(const Bytes& oldFile, const Bytes& difference, Bytes& output, Log* log, uint32_t cap) {
    return guarded(log, "Failed to apply binary difference",
                   [&] { return applyWhole(oldFile, difference, output, log, cap); });
}

// Both inputs are read completely and the result is built in memory, so nothing is written to
// resultPath unless every step succeeded. The cap limits the two reads as well.
bool applyFileDifference(const STRING& oldPath, const STRING& differencePath, const STRING& resultPath, Log* log,
                         uint32_t cap) {
    Bytes result;
    {
        // The inner scope frees both inputs before the result is written.
        Bytes oldFile, difference;
        // A failed read returns false without a log line here, unlike a failed write.
        if (!isSuccessResult(LocalFile(oldPath, nullptr).read(oldFile, cap))) return false;
        if (!isSuccessResult(LocalFile(differencePath, nullptr).read(difference, cap))) return false;
        if (!applyBinaryDifference(oldFile, difference, result, log, cap)) return false;
    }
    const int written = LocalFile(resultPath, nullptr).writeAtomic(result);
    if (!isSuccessResult(written)) {
        if (log)
            log->print("Failed to apply difference on '%s', difference file '%s', unable to write to result file '%s', "
                       "result '%s'",
                       oldPath.c_str(), differencePath.c_str(), resultPath.c_str(), resultText(written).c_str());
        return false;
    }
    return true;
}

}  // namespace VXUPD
