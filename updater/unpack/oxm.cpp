/*
 * Converts OXM bases between their packed form and the plain, delta-coded form that differences
 * are made on. packBlocks rewrites the file in either direction: it normalises the header, checks
 * and converts each block, lays the blocks out one after another behind the record table, and
 * renews offsets, sizes and hashes. prepareBlocks changes one 32-bit field of each signature
 * record in place, into differences or back. Unpacking runs pack and then prepare; on the way back
 * the fields must be restored before repack, since preparing leaves the block hashes as they were
 * and packBlocks checks them.
 */
#include "unpack/oxm.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/digests.h"
#include "base/hostinterfaces.h"
#include "unpack/lzblock.h"

namespace VXUPD {

namespace {

constexpr unsigned char kMagic[4] = {'Q', 'J', '.', '8'};

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put16(unsigned char* p, uint16_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}
void put32(unsigned char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}
int asInt(size_t value) { return value > size_t(INT32_MAX) ? INT32_MAX : static_cast<int>(value); }

// XOR with the low byte of the position, starting again at 0 after 256 bytes. It is its own
// inverse, so the same call hides and reveals a packed block; the position counts from the block's
// start, not the file's.
void xorByPosition(unsigned char* bytes, size_t length) {
    for (size_t k = 0; k < length; ++k) bytes[k] ^= static_cast<unsigned char>(k);
}

// Record fields.
enum : size_t {
    // Byte offsets within a block record. Type, kind and the compressed flag are read as 16 bits,
    // the others as 32.
    kType = 0,
    kKind = 2,
    kOffset = 4,
    kStored = 8,
    kUnpacked = 12,
    kCompressed = 16,
    kCount = 20,
    kHash = 24,
};

// The six texts must take the same five arguments in the same order, because one print call in
// prepareBlocks serves them all. The name has to be a string literal, as it is joined to its
// neighbours.
#define LYR_OXM_TOO_SHORT(name)                                                                              \
    "Failed to %s base for difference, base buffer size %d is not enough to fit %d-block %d " name " record(s) " \
    "of %d bytes"

// Size of one signature record and the place of the 32-bit field that is delta-coded. The field
// must end within the record (19 + 4 = 23 for the smallest), since the range check in
// prepareBlocks covers whole records only. The array below is indexed by kind - 2, so its order
// matters.
struct SignatureTable {
    uint32_t recordSize;
    uint32_t fieldOffset;
    const char* tooShort;
};
// Kinds 2 to 7.
constexpr SignatureTable kTables[] = {
    {25, 13, LYR_OXM_TOO_SHORT("RMemory")}, {34, 18, LYR_OXM_TOO_SHORT("RSector")},
    {34, 19, LYR_OXM_TOO_SHORT("RFile")},   {23, 19, LYR_OXM_TOO_SHORT("RCA")},
    {23, 19, LYR_OXM_TOO_SHORT("RUnpack")}, {23, 19, LYR_OXM_TOO_SHORT("RExtract")}};
#undef LYR_OXM_TOO_SHORT

// Kept as raw bytes, so that fields this code does not know pass through to the output unchanged.
struct BlockRecord {
    unsigned char bytes[kOxmBlockRecordSize];
};

// Appends the converted file to the output. Input and output must be separate buffers: source
// points into the input while the output grows and may move.
bool packBlocks(const Bytes& input, Bytes& output, int compress, Log* log, uint32_t cap) {
    const char* verb = compress ? "compress" : "uncompress";
    const int inputSize = asInt(input.size());
    if (input.size() < kOxmHeaderSize) {
        if (log)
            log->print("Failed to %s OXM base, buffer size %d is not enough to fit OXR Base header %d", verb, inputSize,
                       int(kOxmHeaderSize));
        return false;
    }
    unsigned char header[kOxmHeaderSize];
    // With the mark at 64 the input has the short header. Its first 64 bytes are put in front a
    // second time, which moves the mark to 128 and lets all later offsets hold for both forms.
    if (std::memcmp(input.data() + 64, kMagic, 4) == 0) {
        std::memcpy(header, input.data(), 64);
        std::memcpy(header + 64, input.data(), kOxmShortHeaderSize);
    } else {
        std::memcpy(header, input.data(), kOxmHeaderSize);
    }
    // Fails without a log line, as a missing mark only says that the input is not an OXM base.
    if (std::memcmp(header + 128, kMagic, 4) != 0) return false;

    const uint32_t blockCount = le32(header + 148);
    const uint64_t tableOffset = le32(header + 144);
    std::vector<BlockRecord> records;
    bool someCompressed = false;
    // Each record must end within the input, so the list never outgrows it.
    for (uint64_t i = 0; i < blockCount; ++i) {
        if (tableOffset + (i + 1) * kOxmBlockRecordSize > input.size()) {
            if (log)
                log->print("Failed to %s OXM base, buffer size %d is not enough to fit OXR header block number %d "
                           "(size %d)",
                           verb, inputSize, int(i), int(kOxmBlockRecordSize));
            return false;
        }
        records.emplace_back();
        std::memcpy(records.back().bytes, input.data() + tableOffset + i * kOxmBlockRecordSize, kOxmBlockRecordSize);
        if (le16(records.back().bytes + kCompressed) != 0) someCompressed = true;
    }
    // Packing demands that no block is compressed, unpacking that at least one is. An input
    // already in the wanted form is therefore refused, not copied.
    if ((compress != 0) == someCompressed) {
        if (log) log->print("Failed to %s OXM base, compressed flag check failed", verb);
        return false;
    }

    // Offsets are written relative to where this file starts in the output.
    const size_t start = output.size();
    uint64_t total = kOxmHeaderSize + uint64_t(records.size()) * kOxmBlockRecordSize;
    if (total > cap) {
        if (log)
            log->print("Failed to %s OXM base, unpacked size %llu exceeds the limit %u at block %d", verb,
                       static_cast<unsigned long long>(total), cap, 0);
        return false;
    }
    output.insert(output.end(), header, header + kOxmHeaderSize);
    put32(output.data() + start + 144, static_cast<uint32_t>(output.size() - start));
    // Only room for the table; the records are copied in at the end, when their offsets, sizes and
    // hashes are known.
    output.resize(output.size() + records.size() * kOxmBlockRecordSize, 0);

    Bytes scratch;
    for (size_t i = 0; i < records.size(); ++i) {
        unsigned char* record = records[i].bytes;
        const uint32_t offset = le32(record + kOffset);
        const uint32_t stored = le32(record + kStored);
        const uint32_t unpacked = le32(record + kUnpacked);
        // An empty block keeps its record unchanged and takes no space in the output.
        if (stored == 0 && unpacked == 0) continue;
        if (stored == 0 || unpacked == 0) {
            if (log)
                log->print("Failed to %s OXM base, empty check failed. Compressed size %d, uncompressed size %d", verb,
                           int(stored), int(unpacked));
            return false;
        }
        if (uint64_t(offset) + stored > input.size()) {
            if (log)
                log->print("Failed to %s OXM base, failed to read block, because buffer is not enough. Total size %d, "
                           "block offset %d, compressed size %d",
                           verb, inputSize, int(offset), int(stored));
            return false;
        }
        const unsigned char* source = input.data() + offset;
        const uint32_t recordHash = le32(record + kHash);
        // The hash covers the bytes as stored, so it is checked before the XOR is undone; on
        // output it is likewise taken after the XOR.
        const uint32_t computedHash = blockHash(source, stored);
        if (computedHash != recordHash) {
            if (log)
                log->print("Failed to %s OXM base, CRC check failed. Block header CRC %d, compressed CRC %d", verb,
                           int(recordHash), int(computedHash));
            return false;
        }
        const bool compressed = le16(record + kCompressed) != 0;
        // Refuses an impossible size before memory is taken for it: 10 stored bytes can give at
        // most 790.
        if (compressed && uint64_t(unpacked) > uint64_t(stored) * kLzMaxExpansion) {
            if (log)
                log->print("Failed to %s OXM base, block %d of %u stored bytes cannot unpack to %u bytes", verb, int(i),
                           stored, unpacked);
            return false;
        }
        // Packing reads the unpacked size from the source, while the range check above covered
        // only the stored size.
        if (!compressed && stored < unpacked) {
            if (log)
                log->print("Failed to %s OXM base, plain block %d holds %u bytes, fewer than its unpacked size %u", verb,
                           int(i), stored, unpacked);
            return false;
        }
        // Unpacking writes the unpacked size; packing at most an eighth more plus the end token.
        total += compressed ? uint64_t(unpacked) : compress ? uint64_t(unpacked) + unpacked / 8 + 8 : uint64_t(stored);
        if (unpacked > cap) {
            if (log)
                log->print("Failed to %s OXM base, block %d unpacked size %u exceeds the limit %u", verb, int(i), unpacked,
                           cap);
            return false;
        }
        if (total > cap) {
            if (log)
                log->print("Failed to %s OXM base, unpacked size %llu exceeds the limit %u at block %d", verb,
                           static_cast<unsigned long long>(total), cap, int(i));
            return false;
        }

        const size_t at = output.size();
        if (compressed) {
            // The input is const, so the XOR is undone in a copy.
            scratch.assign(source, source + stored);
            xorByPosition(scratch.data(), scratch.size());
            // A stream yielding slightly more than the record says can finish in the 16 spare
            // bytes, so the log shows its real length; it is refused all the same.
            const size_t room = size_t(unpacked) + 16;
            output.resize(at + room, 0);
            const int count = lzDecompressBlock(scratch.data(), scratch.size(), output.data() + at, room);
            if (count < 0 || uint32_t(count) != unpacked) {
                if (log)
                    log->print("Failed to %s OXM base, failed to decompress block. Bytes read %d, expected %d", verb,
                               count, int(unpacked));
                return false;
            }
            // Drops the spare bytes, so that the next block starts directly behind this one.
            output.resize(at + unpacked);
            put16(record + kCompressed, 0);
        } else if (compress) {
            put16(record + kCompressed, 1);
            if (lzCompressBlock(source, output, unpacked) < 0) return false;
            xorByPosition(output.data() + at, output.size() - at);
        } else {
            output.insert(output.end(), source, source + stored);
        }
        const size_t length = output.size() - at;
        put32(record + kStored, static_cast<uint32_t>(length));
        // The stored size, offset and hash now describe the written bytes; the unpacked size stays
        // as it was.
        put32(record + kOffset, static_cast<uint32_t>(at - start));
        put32(record + kHash, blockHash(output.data() + at, length));
    }

    // Taken only now, because growing the output may have moved its memory.
    unsigned char* written = output.data() + start;
    // When packing, the size field also counts kOxmTrailerSize bytes that are not written here.
    put32(written + 140, static_cast<uint32_t>(output.size() - start + (compress ? kOxmTrailerSize : 0)));
    put32(written + 148, static_cast<uint32_t>(records.size()));
    put32(written + 190, blockHash(written + 64, 64));
    // Must come last: it covers bytes 128 to 193, which include the size, table offset and block
    // count, and also the hash just stored at 190.
    put32(written + 194, blockHash(written + 128, 66));
    for (size_t i = 0; i < records.size(); ++i)
        std::memcpy(written + kOxmHeaderSize + i * kOxmBlockRecordSize, records[i].bytes, kOxmBlockRecordSize);
    return true;
}

// Works in place and expects the file to start at byte 0 of the base, with the mark at 128. Blocks
// before a failing one are already changed, so after false the base can no longer be used.
bool prepareBlocks(Bytes& base, int restore, Log* log) {
    const char* verb = restore ? "restore" : "prepare";
    const int baseSize = asInt(base.size());
    if (base.size() < kOxmHeaderSize) {
        if (log)
            log->print("Failed to %s base for difference, base buffer size %d is not enough to fit base header %d", verb,
                       baseSize, int(kOxmHeaderSize));
        return false;
    }
    unsigned char* data = base.data();
    if (std::memcmp(data + 128, kMagic, 4) != 0) return false;
    const uint32_t blockCount = le32(data + 148);
    if (blockCount == 0) {
        if (log) log->print("Failed to %s base for difference, no record found", verb);
        return false;
    }
    const uint64_t tableOffset = le32(data + 144);
    bool recordsFound = false;
    for (uint64_t i = 0; i < blockCount; ++i) {
        if (tableOffset + (i + 1) * kOxmBlockRecordSize > base.size()) {
            if (log)
                log->print("Failed to %s base for difference, base buffer size %d is not enough to fit %d-block header %d",
                           verb, baseSize, int(i), int(kOxmBlockRecordSize));
            return false;
        }
        const unsigned char* record = data + tableOffset + i * kOxmBlockRecordSize;
        // The signature records can be reached only in plain blocks, so a single compressed one
        // stops the work.
        if (le16(record + kCompressed) != 0) {
            if (log) log->print("Failed to %s base for difference, can not prepare compressed data", verb);
            return false;
        }
        if (le16(record + kType) != 0) continue;
        const uint32_t count = le32(record + kCount);
        // Set before the kind is looked at, so a type 0 block with records of another kind also
        // counts as found, though its data stays untouched.
        if (count) recordsFound = true;
        const uint16_t kind = le16(record + kKind);
        if (kind < 2 || kind > 7) continue;
        const SignatureTable& table = kTables[kind - 2];
        const uint64_t offset = le32(record + kOffset);
        // In 64 bits, so a large count cannot wrap past the check; it keeps every field access
        // below within the base.
        if (offset + uint64_t(count) * table.recordSize > base.size()) {
            if (log)
                log->print(table.tooShort, verb, baseSize, int(i), int(count), int(table.recordSize));
            return false;
        }
        // Starts at 0 for each block, so blocks are coded independently of one another.
        uint32_t running = 0;
        for (uint64_t r = 0; r < count; ++r) {
            unsigned char* field = data + offset + r * table.recordSize + table.fieldOffset;
            const uint32_t value = le32(field);
            // Values 100, 130, 125 are prepared as 100, 30, 0xFFFFFFFB, and restoring sums them to
            // 100, 130, 125 again. Both directions work modulo 2^32, so falling values survive the
            // round trip.
            if (restore) {
                running += value;
                put32(field, running);
            } else {
                put32(field, value - running);
                running = value;
            }
        }
    }
    if (!recordsFound) {
        if (log) log->print("Failed to %s base for difference, no record found", verb);
        return false;
    }
    return true;
}

}  // namespace

bool OxmBaseCodec::pack(const Bytes& input, Bytes& output, int compress, Log* log, uint32_t cap) {
    try {
        // Either exception falls through to the shared log line below. The output may then hold
        // part of the file.
        return packBlocks(input, output, compress, log, cap);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (log) log->print("Failed to %s OXM base, not enough memory", compress ? "compress" : "uncompress");
    return false;
}

bool OxmBaseCodec::prepareForDifference(Bytes& base, int restore, Log* log) {
    return prepareBlocks(base, restore, log);
}

bool OxmBaseCodec::unpackForDifference(const Bytes& input, Bytes& output, Log* log, uint32_t cap) {
    // The output must come in empty: pack appends to it, but prepareForDifference looks for the
    // header at its first byte.
    return pack(input, output, 0, log, cap) && prepareForDifference(output, 0, log);
}

bool OxmBaseCodec::repack(const Bytes& input, Bytes& output, Log* log, uint32_t cap) {
    // Packed into a buffer of its own, so a failed pack leaves the output untouched; an empty
    // output takes the buffer over without a copy. The cap applies to this file alone, not to what
    // the output already holds.
    Bytes packed;
    if (!pack(input, packed, 1, log, cap)) return false;
    try {
        if (output.empty())
            output.swap(packed);
        else
            output.insert(output.end(), packed.begin(), packed.end());
    } catch (const std::bad_alloc&) {
        if (log) log->print("Failed to compress OXM base, not enough memory");
        return false;
    }
    return true;
}

}  // namespace VXUPD
