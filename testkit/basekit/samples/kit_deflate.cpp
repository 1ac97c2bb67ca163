/*
 * Compresses bytes into raw deflate, either as one fixed-Huffman block or as stored blocks. The
 * fixed writer walks the input once, looks up earlier positions through a hash of three bytes, and
 * sends literals and matches through the code tables into a bit buffer that fills bytes from the
 * low end. A position joins the hash chains only after it has been coded, so a search finds
 * strictly earlier data. The stored writer works on whole bytes and shares none of this.
 */
#include "kit_deflate.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lyrkit {

namespace {

constexpr unsigned kWindow = 32768;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kHashBits = 15;
constexpr unsigned kMaxChain = 64;

// The largest base not above a value picks its symbol and the remainder goes into extra bits, so
// each base table must stay index-aligned with its extra-bits table.
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

class BitSink {
public:
    void bits(uint32_t value, unsigned count) {
        // Fewer than 8 bits are pending here and the largest count passed in is 13, so the 32-bit
        // accumulator cannot overflow.
        m_Acc |= value << m_Count;
        m_Count += count;
        while (m_Count >= 8) {
            m_Out.push_back(char(m_Acc & 0xFF));
            m_Acc >>= 8;
            m_Count -= 8;
        }
    }
    // Huffman codes go out highest bit first.
    void code(uint32_t code, unsigned length) {
        uint32_t reversed = 0;
        for (unsigned i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
        bits(reversed, length);
    }
    std::string finish() {
        if (m_Count > 0) m_Out.push_back(char(m_Acc & 0xFF));
        m_Acc = 0;
        m_Count = 0;
        return m_Out;
    }

private:
    std::string m_Out;
    uint32_t m_Acc = 0;
    unsigned m_Count = 0;
};

void literalCode(BitSink& out, unsigned symbol) {
    if (symbol < 144)
        out.code(0x30 + symbol, 8);
    else if (symbol < 256)
        out.code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        out.code(symbol - 256, 7);
    else
        out.code(0xC0 + symbol - 280, 8);
}

// Length 14 takes base 13 at index 9, giving symbol 266 and extra bit 1; distance 10 takes base 9
// at index 6, giving code 6 and the value 1 in two extra bits. Searching from the top gives length
// 258 its own symbol instead of base 227 plus 31.
void match(BitSink& out, unsigned length, unsigned distance) {
    unsigned l = 28;
    while (kLengthBase[l] > length) --l;
    literalCode(out, 257 + l);
    out.bits(length - kLengthBase[l], kLengthExtra[l]);
    unsigned d = 29;
    while (kDistBase[d] > distance) --d;
    out.code(d, 5);
    out.bits(distance - kDistBase[d], kDistExtra[d]);
}

// Reads three bytes, so callers first check that at + 2 lies inside the data.
unsigned hashAt(const std::string& data, size_t at) {
    const uint32_t v = uint8_t(data[at]) | uint32_t(uint8_t(data[at + 1])) << 8 | uint32_t(uint8_t(data[at + 2])) << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

std::string deflateFixed(const std::string& data) {
    BitSink out;
    out.bits(1, 1);  // final block
    out.bits(1, 2);  // fixed Huffman codes

    std::vector<int32_t> head(size_t(1) << kHashBits, -1);
    std::vector<int32_t> prev(kWindow, -1);
    const size_t n = data.size();
    auto insert = [&](size_t at) {
        if (at + kMinMatch > n) return;
        const unsigned h = hashAt(data, at);
        // prev is a ring of one window: the new position links to the former chain head and
        // overwrites the link of the position 32768 bytes back.
        prev[at % kWindow] = head[h];
        head[h] = int32_t(at);
    };

    size_t at = 0;
    while (at < n) {
        unsigned bestLength = 0, bestDistance = 0;
        if (at + kMinMatch <= n) {
            const size_t limit = std::min<size_t>(kMaxMatch, n - at);
            int32_t candidate = head[hashAt(data, at)];
            for (unsigned tries = 0; candidate >= 0 && tries < kMaxChain; ++tries) {
                const size_t distance = at - size_t(candidate);
                // Chains run from newest to oldest, so the remaining candidates would be farther
                // away still.
                if (distance > kWindow) break;
                // The match may run past at into the bytes it produces itself: "aaaaaa" becomes
                // one literal and a match of length 5 at distance 1.
                unsigned length = 0;
                while (length < limit && data[size_t(candidate) + length] == data[at + length]) ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = unsigned(distance);
                    if (length == limit) break;
                }
                const int32_t older = prev[size_t(candidate) % kWindow];
                if (older >= candidate) break;  // the slot was reused by a newer position
                candidate = older;
            }
        }
        if (bestLength >= kMinMatch) {
            match(out, bestLength, bestDistance);
            // Positions inside the match are indexed too, so later matches can start in the middle
            // of it.
            for (unsigned i = 0; i < bestLength; ++i) insert(at + i);
            at += bestLength;
        } else {
            literalCode(out, uint8_t(data[at]));
            insert(at);
            ++at;
        }
    }
    literalCode(out, 256);
    return out.finish();
}

std::string deflateStored(const std::string& data) {
    std::string out;
    size_t at = 0;
    // The loop body runs once even for empty input, which still needs a final block: 01 00 00 FF
    // FF. 70000 bytes give blocks of 65535 and 4465, with only the second marked last.
    do {
        const size_t n = std::min<size_t>(65535, data.size() - at);
        const bool last = at + n == data.size();
        out.push_back(last ? 1 : 0);  // block header bits, then padding to the byte
        out.push_back(char(n & 0xFF));
        out.push_back(char(n >> 8));
        out.push_back(char(~n & 0xFF));
        out.push_back(char((~n >> 8) & 0xFF));
        out.append(data, at, n);
        at += n;
    } while (at < data.size());
    return out;
}

}  // namespace lyrkit
