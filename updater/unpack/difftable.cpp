/*
 * Rebuilds a new image from an old one and a table of three blocks. applyDifferenceTable checks
 * the 16-byte header against the table's size, the expected size and the cap, allocates the whole
 * result, then lets the control triples drive the work: difference bytes are taken and the old
 * bytes added to them, then extra bytes are taken as they are. Every read of the table goes
 * through readBounded, which gives a short count instead of passing a block's end, so the callers
 * find a truncated table by comparing counts.
 */
#include "unpack/difftable.h"

#include <cstring>
#include <new>

#include "base/hostinterfaces.h"

namespace VXUPD {

namespace {

uint32_t bigEndian32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// For %d in log lines: a size above INT32_MAX is shown as INT32_MAX instead of turning negative.
int asInt(size_t value) { return value > size_t(INT32_MAX) ? INT32_MAX : static_cast<int>(value); }

struct Block {
    const unsigned char* start;
    size_t length;
    size_t cursor = 0;

    size_t read(unsigned char* destination, size_t count) {
        return readBounded(start, cursor, length, destination, count);
    }
    // One number of a control triple; gives the bytes read (4 when whole).
    size_t readNumber(uint32_t& value) {
        // The value is set only when four bytes were there; a short read still uses up what was
        // left.
        unsigned char bytes[4];
        const size_t got = read(bytes, 4);
        if (got == 4) value = bigEndian32(bytes);
        return got;
    }
};

}  // namespace

size_t readBounded(const unsigned char* block, size_t& cursor, size_t blockLength, unsigned char* destination,
                   size_t count) {
    // Tested before the subtraction, which would wrap for a cursor past the end. With 10 bytes,
    // cursor 8 and count 5, two bytes are copied and 2 is returned.
    if (cursor >= blockLength) return 0;
    const size_t left = blockLength - cursor;
    const size_t take = count < left ? count : left;
    if (take) std::memcpy(destination, block + cursor, take);
    cursor += take;
    return take;
}

bool applyDifferenceTable(const Bytes& oldImage, const Bytes& table, Bytes& newImage, Log* log, uint64_t expectedSize,
                          uint32_t cap) {
    if (oldImage.empty() || table.empty()) {
        if (log)
            log->print("Failed to apply difference table, invalid argument original size %d, difference size %d",
                       asInt(oldImage.size()), asInt(table.size()));
        return false;
    }
    Block whole{table.data(), table.size()};
    unsigned char header[16];
    const size_t headerRead = whole.read(header, sizeof header);
    if (headerRead < sizeof header) {
        if (log) log->print("Failed to apply difference table, read difference size %d", asInt(headerRead));
        return false;
    }
    const uint32_t controlLength = bigEndian32(header);
    const uint32_t newSize = bigEndian32(header + 4);
    const uint32_t diffLength = bigEndian32(header + 8);
    const uint32_t extraLength = bigEndian32(header + 12);
    // Summed in 64 bits, so three large lengths cannot wrap to a small total. Lengths 24, 10 and 5
    // need a table of at least 55 bytes; a longer one is accepted.
    if (16 + uint64_t(controlLength) + diffLength + extraLength > table.size()) {
        if (log)
            log->print("Failed to apply difference table, buffer size %d range check error bzctrllen=%d, "
                       "bzdatalen=%d, bzextralen=%d",
                       asInt(table.size()), int(controlLength), int(diffLength), int(extraLength));
        return false;
    }
    if (expectedSize != kAnyResultSize && newSize != expectedSize) {
        if (log)
            log->print("Failed to apply difference table, new size %u differs from the expected size %llu", newSize,
                       static_cast<unsigned long long>(expectedSize));
        return false;
    }
    if (newSize > cap) {
        if (log) log->print("Failed to apply difference table, new size %u exceeds the limit %u", newSize, cap);
        return false;
    }
    try {
        // A failure after this point can leave a part-built image, so the content counts only when
        // true is returned.
        newImage.assign(newSize, 0);
    } catch (const std::bad_alloc&) {
        newImage.clear();
        if (log) log->print("Failed to apply difference table, not enough memory for %u bytes", newSize);
        return false;
    }

    const unsigned char* blocks = table.data() + 16;
    Block control{blocks, controlLength};
    Block diff{blocks + controlLength, diffLength};
    Block extra{blocks + controlLength + diffLength, extraLength};
    const size_t oldSize = oldImage.size();
    uint32_t newPos = 0;
    uint32_t oldPos = 0;
    // Each round uses up 12 control bytes, so triples that add and copy nothing still end the
    // loop, by running out of control data.
    while (newPos < newSize) {
        uint32_t triple[3];
        for (uint32_t& number : triple) {
            const size_t got = control.readNumber(number);
            if (got != 4) {
                if (log) log->print("Failed to apply difference table, read length %d", int(got));
                return false;
            }
        }
        // Example: from positions 0 and 0, add 3, copy 2, seek 0xFFFFFFFF writes five bytes, and
        // the old position goes 0, 3, 2, since the seek wraps to one step back.
        const uint32_t add = triple[0], copy = triple[1], seek = triple[2];
        // Compared with the room left, because newPos + add could wrap in 32 bits.
        if (add > newSize - newPos) {
            if (log)
                log->print("Failed to apply difference table, size check error new size %d, new position %d, "
                           "control %d",
                           int(newSize), int(newPos), int(add));
            return false;
        }
        const size_t added = diff.read(newImage.data() + newPos, add);
        if (added != add) {
            if (log)
                log->print("Failed to apply difference table, read length %d, control %d", asInt(added), int(add));
            return false;
        }
        for (uint32_t i = 0; i < add; ++i) {
            const uint32_t from = oldPos + i;  // modulo 2^32
            // An old position outside the old image, one wrapped below zero included, adds nothing
            // and the difference byte stands as it is.
            if (from < oldSize) newImage[newPos + i] = static_cast<unsigned char>(newImage[newPos + i] + oldImage[from]);
        }
        newPos += add;
        oldPos += add;
        if (copy > newSize - newPos) {
            if (log)
                log->print("Failed to apply difference table, new size %d check failed, new position %d, control %d",
                           int(newSize), int(newPos), int(copy));
            return false;
        }
        const size_t copied = extra.read(newImage.data() + newPos, copy);
        if (copied != copy) {
            if (log)
                log->print("Failed to apply difference table, read length %d differ from expected %d", asInt(copied),
                           int(copy));
            return false;
        }
        newPos += copy;
        oldPos += seek;
    }
    return true;
}

}  // namespace VXUPD
