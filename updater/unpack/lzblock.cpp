/*
 * Packs and unpacks single blocks of the LZ scheme. Unpacking takes flag bits and data bytes from
 * one stream through ControlReader and copies matches out of its own output until the end token.
 * Packing walks the input through a sliding Window, whose chains link positions holding the same
 * byte, and hands flags and data to GroupWriter, which puts each 16-flag word ahead of its data.
 * Reader and writer must change words at exactly the same bit, or data bytes would be taken for
 * control words.
 */
#include "unpack/lzblock.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace VXUPD {

namespace {

constexpr size_t kWindowReach = 8192;
constexpr size_t kMaxMatch = 256;
// Positions up to 16639 are entered (16384 plus a match of 256), so they fit the int16_t links.
constexpr size_t kWindowSize = 0x4500;   // 17664: the reach, the slide margin and a match ahead
constexpr size_t kSlideAfter = 0x4000;   // 16384
constexpr int16_t kNone = -1;

class ControlReader {
public:
    ControlReader(const unsigned char* in, size_t length) : m_In(in), m_Length(length) {}

    bool start() { return loadWord(); }
    bool bit(unsigned& value) {
        value = m_Word & 1;
        m_Word >>= 1;
        // The next word is loaded as soon as the 16th bit is taken, before that token's data bytes
        // are read. This mirrors GroupWriter, which flushes at the 16th flag, so such a token's
        // data follows the next word.
        if (--m_Bits == 0) return loadWord();
        return true;
    }
    bool byte(unsigned& value) {
        if (m_Position >= m_Length) return false;
        value = m_In[m_Position++];
        return true;
    }

private:
    bool loadWord() {
        if (m_Length - m_Position < 2) return false;
        m_Word = unsigned(m_In[m_Position]) | unsigned(m_In[m_Position + 1]) << 8;
        m_Position += 2;
        m_Bits = 16;
        return true;
    }

    const unsigned char* m_In;
    size_t m_Length;
    size_t m_Position = 0;
    unsigned m_Word = 0;
    unsigned m_Bits = 0;
};

// Collects flag bits at the top of a 16-bit word and the data bytes of the
// group; a group is written the moment its 16th bit is set.
class GroupWriter {
public:
    explicit GroupWriter(Bytes& out) : m_Out(out) {}

    void flag(unsigned bit) {
        m_Word = static_cast<uint16_t>((m_Word >> 1) | (bit << 15));
        if (++m_Bits == 16) flush(m_Word);
    }
    void data(unsigned char value) { m_Data[m_DataLength++] = value; }
    // Flags enter at the top, so a part-filled word is shifted down to bring its first flag to bit
    // 0. With no flags pending a zero word is still written, because the reader loads one before
    // the last data bytes.
    void finish() { flush(m_Bits ? static_cast<uint16_t>(m_Word >> (16 - m_Bits)) : 0); }

private:
    void flush(uint16_t word) {
        m_Out.push_back(static_cast<unsigned char>(word & 0xFF));
        m_Out.push_back(static_cast<unsigned char>(word >> 8));
        m_Out.insert(m_Out.end(), m_Data, m_Data + m_DataLength);
        m_Word = 0;
        m_Bits = 0;
        m_DataLength = 0;
    }

    Bytes& m_Out;
    uint16_t m_Word = 0;
    unsigned m_Bits = 0;
    // At most 3 bytes carried over plus 8 long matches of 3 bytes.
    unsigned char m_Data[34];
    size_t m_DataLength = 0;
};

struct Window {
    unsigned char bytes[kWindowSize];
    int16_t link[kWindowSize];
    int16_t head[256];
    size_t length = 0;  // bytes held
    size_t base = 0;    // input offset of bytes[0]

    void refill(const unsigned char* input, size_t inputLength) {
        const size_t end = base + length;
        size_t take = kWindowSize - length;
        if (take > inputLength - end) take = inputLength - end;
        std::memcpy(bytes + length, input + end, take);
        length += take;
    }
    // Puts p at the front of its byte's chain, so link[p] becomes the previous position with that
    // byte. Positions must be entered in rising order.
    void enter(size_t p) {
        link[p] = head[bytes[p]];
        head[bytes[p]] = static_cast<int16_t>(p);
    }
    static int16_t shifted(int16_t entry) {
        // Entry 8200 becomes 8; entry 8191 has left the window and ends its chain.
        return entry >= int16_t(kWindowReach) ? static_cast<int16_t>(entry - kWindowReach) : kNone;
    }
    void slide() {
        length -= kWindowReach;
        base += kWindowReach;
        std::memmove(bytes, bytes + kWindowReach, length);
        for (size_t i = 0; i < length; ++i) link[i] = shifted(link[i + kWindowReach]);
        for (int16_t& entry : head) entry = shifted(entry);
    }
};

}  // namespace

int lzDecompressBlock(const unsigned char* packed, size_t packedLength, unsigned char* output, size_t capacity) {
    if (!packed || (!output && capacity)) return -1;
    // Keeps the produced count within the int that is returned.
    if (capacity > size_t(INT_MAX)) capacity = size_t(INT_MAX);
    ControlReader in(packed, packedLength);
    if (!in.start()) return -1;
    size_t produced = 0;
    for (;;) {
        unsigned bit;
        if (!in.bit(bit)) return -1;
        if (bit) {
            unsigned value;
            if (!in.byte(value) || produced >= capacity) return -1;
            output[produced++] = static_cast<unsigned char>(value);
            continue;
        }
        if (!in.bit(bit)) return -1;
        size_t length;
        size_t distance;
        if (bit) {
            unsigned b0, b1;
            if (!in.byte(b0) || !in.byte(b1)) return -1;
            // The field is at most 255 + 256 * 31 = 8191, so the distance runs from 1 to 8192.
            distance = kWindowReach - (b0 + 256 * (b1 >> 3));
            length = b1 & 7;
            if (length) {
                length += 2;
            } else {
                unsigned b2;
                if (!in.byte(b2)) return -1;
                if (b2 == 0) break;
                if (b2 == 1) continue;
                length = b2 + 1;
            }
        } else {
            unsigned h, l, b;
            if (!in.bit(h) || !in.bit(l) || !in.byte(b)) return -1;
            length = 2 + 2 * h + l;
            distance = 256 - b;
        }
        // produced never exceeds capacity, so the subtraction cannot wrap.
        if (distance > produced || length > capacity - produced) return -1;
        // Copied byte by byte in rising order, because source and target may overlap: distance 1
        // with length 5 repeats the last byte five times.
        for (size_t i = 0; i < length; ++i, ++produced) output[produced] = output[produced - distance];
    }
    return static_cast<int>(produced);
}

int lzCompressBlock(const unsigned char* input, Bytes& output, size_t length) {
    if (length > size_t(INT_MAX) || (!input && length)) return -1;
    const size_t start = output.size();
    GroupWriter group(output);
    if (length > 0) {
        Window window;
        for (int16_t& entry : window.head) entry = kNone;
        window.refill(input, length);

        // The first byte has nothing before it to match, so it goes out as a literal ahead of the
        // loop.
        group.flag(1);
        group.data(window.bytes[0]);
        window.enter(0);
        size_t p = 1;  // window position of the next token
        while (window.base + p < length) {
            const unsigned char* bytes = window.bytes;
            window.enter(p);
            const size_t left = length - window.base - p;
            const size_t longest = left < kMaxMatch ? left : kMaxMatch;
            const size_t oldest = p > kWindowReach ? p - kWindowReach : 0;
            size_t bestLength = 0;
            size_t bestDistance = 0;
            // Runs from the newest candidate to older ones; with the strict comparison below, the
            // nearest of equal matches stays. The chain guarantees the first byte, so counting
            // starts at 1.
            for (int16_t c = window.link[p]; c != kNone && size_t(c) >= oldest; c = window.link[c]) {
                size_t matched = 1;
                while (matched < longest && bytes[c + matched] == bytes[p + matched]) ++matched;
                if (matched > bestLength) {
                    bestLength = matched;
                    bestDistance = p - size_t(c);
                }
                if (matched >= longest) break;
            }
            // Beyond distance 255 only the long form is used, and its shortest length is 3, so a
            // match of 2 goes out as a literal there.
            const bool literal = bestDistance > 255 ? bestLength <= 2 : bestLength <= 1;
            if (literal) {
                group.flag(1);
                group.data(bytes[p]);
            } else {
                group.flag(0);
                // Positions inside the match are entered too, so later searches can start from
                // them. p then stops on the match's last byte, and the shared ++p moves to the
                // next token.
                for (size_t k = 1; k < bestLength; ++k) window.enter(p + k);
                p += bestLength - 1;
                if (bestLength <= 5 && bestDistance <= 255) {
                    const unsigned code = unsigned(bestLength - 2);
                    group.flag(0);
                    group.flag(code >> 1);
                    group.flag(code & 1);
                    group.data(static_cast<unsigned char>(256 - bestDistance));
                } else {
                    // Length 9 at distance 300 gives field 7892 (0x1ED4), bytes 0xD4 and 0xF7; the
                    // decoder gets 8192 - 7892 = 300 and 7 + 2 = 9.
                    const unsigned field = unsigned(kWindowReach - bestDistance);
                    group.flag(1);
                    group.data(static_cast<unsigned char>(field & 0xFF));
                    if (bestLength <= 9) {
                        group.data(static_cast<unsigned char>(((field >> 8) << 3) | unsigned(bestLength - 2)));
                    } else {
                        group.data(static_cast<unsigned char>((field >> 8) << 3));
                        // At least 9 here, so it cannot be mistaken for the end (0) or
                        // no-operation (1) codes.
                        group.data(static_cast<unsigned char>(bestLength - 1));
                    }
                }
            }
            ++p;
            // p stays above 8192 after the slide, so the full reach behind it is kept, and the
            // refill restores the bytes ahead that a 256-byte match may need.
            if (p > kSlideAfter) {
                window.slide();
                p -= kWindowReach;
                window.refill(input, length);
            }
        }
    }
    // The end token. For an empty input the whole stream is 02 00 FF 00 00.
    group.flag(0);
    group.flag(1);
    group.data(0xFF);
    group.data(0x00);
    group.data(0x00);
    group.finish();
    return static_cast<int>(output.size() - start);
}

}  // namespace VXUPD
