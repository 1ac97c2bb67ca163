/*
 * Packs a program behind a checksummed header and restores it. The body is optionally deflated,
 * then scrambled with a seed stored in the header; unpacking reverses those steps and accepts the
 * result only if its size and checksum match the header.
 */
#include "kit_packer.h"

#include <stdexcept>
#include <vector>

#include "kit_deflate.h"
#include "kit_inflate.h"
#include "kit_sample_bytes.h"

namespace lyrkit {

// XORs the data with bytes 16 to 23 of a linear congruential state, so a second call with the same
// seed restores the input. With seed 0 the first state is 12345, whose key byte is 0, and the
// first byte stays unchanged.
std::string scramble(const std::string& data, uint32_t seed) {
    std::string out(data);
    uint32_t state = seed;
    for (char& c : out) {
        state = state * 1103515245u + 12345u;
        c = char(uint8_t(c) ^ uint8_t(state >> 16));
    }
    return out;
}

std::string packProgram(const std::string& program, PackMethod method, uint32_t seed) {
    if (program.size() > kPackMaxUnpacked) throw std::length_error("program too large to pack");
    // Deflate has to come first, because scrambling hides the repeats it looks for.
    const std::string body = scramble(method == PackMethod::DeflatedScrambled ? deflateFixed(program) : program, seed);
    std::string out(kPackMagic, 8);
    out.push_back(char(method));
    out.push_back(0);
    putLe16(out, kPackHeaderSize);
    putLe32(out, uint32_t(program.size()));
    putLe32(out, uint32_t(body.size()));
    putLe32(out, zipCrc32(program));
    putLe32(out, seed);
    // The checksum covers the 28 header bytes written so far and is computed before its own four
    // bytes are appended.
    putLe32(out, zipCrc32(out));
    return out + body;
}

std::optional<std::string> unpackProgram(const std::string& packed) {
    if (packed.size() < kPackHeaderSize || packed.compare(0, 8, kPackMagic, 8) != 0) return std::nullopt;
    // Verified before the sizes, method and seed are used, so a damaged header stops here.
    if (getLe32(packed, 28) != zipCrc32(packed.substr(0, 28))) return std::nullopt;
    const uint8_t method = uint8_t(packed[8]);
    const uint32_t size = getLe32(packed, 12), bodySize = getLe32(packed, 16);
    if (packed[9] != 0 || getLe16(packed, 10) != kPackHeaderSize || size > kPackMaxUnpacked ||
        packed.size() - kPackHeaderSize != bodySize)
        return std::nullopt;
    const std::string body = scramble(packed.substr(kPackHeaderSize), getLe32(packed, 24));

    std::string program;
    if (method == uint8_t(PackMethod::Scrambled)) {
        program = body;
    } else if (method == uint8_t(PackMethod::DeflatedScrambled)) {
        // Deflate expands at most 1032 times (258 bytes for two bits): a
        // larger claim is refused before anything is allocated for it.
        if (uint64_t(size) > uint64_t(bodySize) * 1032u + 1032u) return std::nullopt;
        std::vector<unsigned char> out(size);
        unsigned used = 0, made = 0;
        const int rc = kit_inflate(reinterpret_cast<const unsigned char*>(body.data()), unsigned(body.size()),
                                   out.data(), size, &used, &made);
        // Bytes left over after the end of the deflate stream also count as a fault.
        if (rc != KIT_INFLATE_OK || used != body.size()) return std::nullopt;
        program.assign(out.begin(), out.begin() + made);
    } else {
        return std::nullopt;
    }
    // Covers both methods: a stream that inflates to fewer bytes than claimed, or a plain body of
    // another length, fails on size.
    if (program.size() != size || zipCrc32(program) != getLe32(packed, 20)) return std::nullopt;
    return program;
}

}  // namespace lyrkit
