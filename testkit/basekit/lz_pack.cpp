/*
 * Compresses bytes into literals and back references, with flag bits gathered in 16-bit control
 * words between the item bytes. lzPack finds earlier occurrences through hash chains and passes
 * its choice at each position to Stream, which encodes it and fills in each control word once its
 * bits are known. Empty input yields the end item alone: 02 00 00 00 00.
 */
#include "lz_pack.h"

#include <algorithm>
#include <cstddef>

namespace basekit {

namespace {

constexpr size_t kShortReach = 256;
constexpr size_t kLongReach = 8192;
constexpr size_t kLongestMatch = 256;
constexpr int kCandidates = 32;
constexpr size_t kHashSize = 1 << 14;

class Stream {
public:
    Stream() { openWord(); }

    void bit(unsigned value) {
        if (value) m_word = uint16_t(m_word | (1u << m_used));
        // The next word is reserved as soon as the 16th bit is set, before the current item's
        // bytes follow. Delaying this would put those bytes where the decoder expects the control
        // word.
        if (++m_used == 16) {
            closeWord();
            openWord();
        }
    }
    void byte(uint8_t value) { m_out.push_back(value); }

    void literal(uint8_t value) {
        bit(1);
        byte(value);
    }
    void match(size_t back, size_t length) {
        if (back <= kShortReach && length <= 5) {
            size_t extra = length - 2;
            bit(0);
            bit(0);
            bit(unsigned(extra >> 1));
            bit(unsigned(extra & 1));
            byte(uint8_t(256 - back));
            return;
        }
        // Lengths 3 to 9 become 1 to 7 in the low three bits; 0 there announces a length byte, so
        // length 10 is stored as 0 and then 9.
        bool inHigh = length <= 9;
        longItem(back, inHigh ? unsigned(length - 2) : 0);
        if (!inHigh) byte(uint8_t(length - 1));
    }
    std::vector<uint8_t> finish() {
        // A real match with a length byte stores at least 9 there, so the 0 that follows marks the
        // end unambiguously.
        longItem(kLongReach, 0);
        byte(0);
        closeWord();
        return std::move(m_out);
    }

private:
    void longItem(size_t back, unsigned lengthBits) {
        // The 13-bit field is split 8 and 5: back 1000 with length 5 gives 7192 = 0x1C18, stored
        // as 0x18, 0xE3.
        size_t field = kLongReach - back;
        bit(0);
        bit(1);
        byte(uint8_t(field & 0xFF));
        byte(uint8_t(((field >> 8) << 3) | lengthBits));
    }
    void openWord() {
        m_at = m_out.size();
        m_out.push_back(0);
        m_out.push_back(0);
        m_word = 0;
        m_used = 0;
    }
    void closeWord() {
        m_out[m_at] = uint8_t(m_word);
        m_out[m_at + 1] = uint8_t(m_word >> 8);
    }

    std::vector<uint8_t> m_out;
    size_t m_at = 0;
    uint16_t m_word = 0;
    unsigned m_used = 0;
};

size_t hashAt(const std::vector<uint8_t>& data, size_t i) {
    return ((data[i] << 6) ^ (data[i + 1] << 3) ^ data[i + 2]) & (kHashSize - 1);
}

}  // namespace

std::vector<uint8_t> lzPack(const std::vector<uint8_t>& data) {
    Stream stream;
    // head holds the newest position of each hash and previous links to the one before it, with -1
    // ending a chain. Distances therefore grow along the walk, and the first one out of reach ends
    // it.
    std::vector<long> head(kHashSize, -1);
    std::vector<long> previous(data.size(), -1);
    auto remember = [&](size_t i) {
        if (i + 2 >= data.size()) return;
        size_t h = hashAt(data, i);
        previous[i] = head[h];
        head[h] = long(i);
    };

    size_t i = 0;
    while (i < data.size()) {
        size_t bestLength = 0;
        size_t bestBack = 0;
        if (i + 2 < data.size()) {
            long candidate = head[hashAt(data, i)];
            for (int tries = 0; candidate >= 0 && tries < kCandidates; ++tries) {
                size_t back = i - size_t(candidate);
                if (back > kLongReach) break;
                // A match may run into the bytes it produces: in six equal bytes, position 1
                // matches with distance 1 and length 5.
                size_t limit = std::min(kLongestMatch, data.size() - i);
                size_t length = 0;
                while (length < limit && data[size_t(candidate) + length] == data[i + length]) ++length;
                // On equal lengths the nearer candidate stays, which favours the short form.
                if (length > bestLength) {
                    bestLength = length;
                    bestBack = back;
                }
                candidate = previous[size_t(candidate)];
            }
        }
        // A long item takes 3 or 4 bytes; below 3 bytes only the short form pays.
        bool usable = bestLength >= 3 || (bestLength == 2 && bestBack <= kShortReach);
        if (!usable) {
            stream.literal(data[i]);
            remember(i);
            ++i;
            continue;
        }
        stream.match(bestBack, bestLength);
        // Positions inside the match are recorded too, so later matches can start there.
        for (size_t k = 0; k < bestLength; ++k) remember(i + k);
        i += bestLength;
    }
    return stream.finish();
}

void xorByPosition(std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(bytes[i] ^ (i & 0xFF));
}

}  // namespace basekit
