/*
 * Builds packed and difference inputs in memory, keeping no state between calls, so equal
 * arguments give equal bytes. A VXZ file takes three steps: the data is packed as raw LZMA, header
 * fields are computed from the packed bytes, and both are joined; a test can alter a field before
 * the join, which checks nothing. Difference tables likewise split into choosing the parts and
 * writing them out. VXZ numbers are little-endian, table numbers big-endian.
 */
#include "unpackfixtures.h"

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "base/digests.h"
#include "unpack/lzblock.h"

namespace updkit {

namespace {

void putLe32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void putBe32(Bytes& out, uint32_t value) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Xorshift generator: state 1 gives 270369 next. A state of 0 yields 0 forever, so the seeding
// code adds a constant to keep seed 0 usable.
struct Random {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

}  // namespace

Bytes rawLzmaPack(const Bytes& data, uint32_t preset) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, preset)) throw std::runtime_error("lzma preset");
    // A raw stream has no header to carry these three settings, so the decoder must be given the
    // same values; they override whatever the preset chose.
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    // No larger a dictionary than the data needs: small fixtures stay small in memory.
    if (data.size() < options.dict_size)
        options.dict_size = data.size() < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : uint32_t(data.size());
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) throw std::runtime_error("lzma encoder");
    Bytes out(data.size() + data.size() / 2 + 1024);
    stream.next_in = data.data();
    stream.avail_in = data.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    lzma_ret result;
    // All input is present from the start, hence LZMA_FINISH on every call. LZMA_OK means the
    // encoder wants another call; when the output is full it is doubled, and next_out is set again
    // because resize may move the buffer.
    while ((result = lzma_code(&stream, LZMA_FINISH)) == LZMA_OK) {
        if (stream.avail_out == 0) {
            const size_t used = out.size();
            out.resize(used * 2);
            stream.next_out = out.data() + used;
            stream.avail_out = out.size() - used;
        }
    }
    out.resize(stream.total_out);
    // The encoder is freed before the result is checked, so the throw below does not leak it.
    lzma_end(&stream);
    if (result != LZMA_STREAM_END) throw std::runtime_error("lzma encoding failed");
    return out;
}

// The CRC covers the packed bytes, not the data they unpack to.
VxzHeader vxzHeaderFor(const Bytes& packed, size_t unpackedSize) {
    VxzHeader header;
    header.unpackedSize = static_cast<int32_t>(unpackedSize);
    header.packedSize = static_cast<int32_t>(packed.size());
    header.crc = VXUPD::plainCrc32(packed.data(), packed.size());
    return header;
}

// The fields take 17 bytes, the header size being the byte at 16, and zeros follow. A headerSize
// of 32 puts the packed bytes at 32; one of 10 is written as 10, yet they still begin at 20.
Bytes vxzFile(const VxzHeader& header, const Bytes& packed) {
    Bytes out{'V', 'X', 'Z', 'F'};
    putLe32(out, static_cast<uint32_t>(header.unpackedSize));
    putLe32(out, static_cast<uint32_t>(header.packedSize));
    putLe32(out, header.crc);
    out.push_back(header.headerSize);
    out.resize(header.headerSize > 20 ? header.headerSize : 20, 0);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

Bytes makeVxz(const Bytes& data) {
    const Bytes packed = rawLzmaPack(data);
    return vxzFile(vxzHeaderFor(packed, data.size()), packed);
}

Bytes lzPack(const Bytes& data) {
    Bytes out;
    if (VXUPD::lzCompressBlock(data.data(), out, data.size()) < 0) throw std::runtime_error("lz packing failed");
    return out;
}

// The first length counts control bytes, not triples: two triples give 24. The triples are not
// checked against newSize or the block lengths.
Bytes tableFromParts(uint32_t newSize, const std::vector<ControlTriple>& control, const Bytes& diff,
                     const Bytes& extra) {
    Bytes out;
    putBe32(out, static_cast<uint32_t>(control.size() * 12));
    putBe32(out, newSize);
    putBe32(out, static_cast<uint32_t>(diff.size()));
    putBe32(out, static_cast<uint32_t>(extra.size()));
    for (const ControlTriple& triple : control) {
        putBe32(out, triple.add);
        putBe32(out, triple.copy);
        putBe32(out, triple.seek);
    }
    out.insert(out.end(), diff.begin(), diff.end());
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// With 10 new bytes and chunk 4 the triples are (4, 2, 2) and (4, 0, 0), leaving 8 diff and 2
// extra bytes. An empty new image gives the 16-byte header alone.
Bytes buildDifferenceTable(const Bytes& oldImage, const Bytes& newImage, size_t chunk) {
    // A chunk of 0 would never advance the loop. With 1, chunk / 2 is 0 and everything goes
    // through the diff block.
    if (chunk == 0) chunk = 1;
    std::vector<ControlTriple> control;
    Bytes diff, extra;
    size_t position = 0;  // the same in the old and the new image
    while (position < newImage.size()) {
        const size_t add = std::min(chunk, newImage.size() - position);
        for (size_t i = 0; i < add; ++i) {
            // Bytes past the old image's end count as 0. The difference wraps modulo 256: new 3
            // over old 5 stores 254.
            const unsigned char old = position + i < oldImage.size() ? oldImage[position + i] : 0;
            diff.push_back(static_cast<unsigned char>(newImage[position + i] - old));
        }
        position += add;
        const size_t copy = std::min(chunk / 2, newImage.size() - position);
        extra.insert(extra.end(), newImage.begin() + position, newImage.begin() + position + copy);
        position += copy;
        // Copied bytes do not move the old position, so the seek skips as many there and keeps
        // both images at one offset.
        control.push_back({uint32_t(add), uint32_t(copy), uint32_t(copy)});
    }
    return tableFromParts(static_cast<uint32_t>(newImage.size()), control, diff, extra);
}

Bytes randomBytes(size_t length, uint32_t seed) {
    Random random{seed * 2654435761u + 1};
    Bytes out(length);
    for (unsigned char& byte : out) byte = static_cast<unsigned char>(random.next() >> 24);
    return out;
}

Bytes baseLikeBytes(size_t length, uint32_t seed) {
    static const char* const kNames[] = {"Trojan.Generic", "Worm.Mail", "Backdoor.Agent", "Exploit.PDF",
                                         "Adware.Toolbar", "Virus.Win32", "Macro.Word", "Script.JS"};
    Random random{seed * 2654435761u + 7};
    Bytes out;
    // A record is at most 29 characters, plus up to 11 noise bytes and the zero, so the overshoot
    // fits in these 64 bytes.
    out.reserve(length + 64);
    char record[96];
    while (out.size() < length) {
        const uint32_t value = random.next();
        const int n = std::snprintf(record, sizeof record, "%s.%c%u\t%08x", kNames[value & 7],
                                    char('a' + (value >> 3) % 26), (value >> 8) % 5000, random.next());
        out.insert(out.end(), record, record + n);
        const size_t noise = random.next() % 12;
        for (size_t i = 0; i < noise; ++i) out.push_back(static_cast<unsigned char>(random.next()));
        out.push_back(0);
    }
    // The cut may fall in the middle of the last record.
    out.resize(length);
    return out;
}

}  // namespace updkit
