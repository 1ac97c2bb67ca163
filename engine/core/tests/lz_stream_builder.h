// Builds packed record streams item by item for tests, and keeps the bytes a
// correct decoder must produce from them.
#ifndef LYR_CORE_TESTS_LZ_STREAM_BUILDER_H
#define LYR_CORE_TESTS_LZ_STREAM_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

class LzStreamBuilder {
public:
    LzStreamBuilder() { openControlWord(); }

    LzStreamBuilder& literal(uint8_t byte) {
        bit(1);
        m_stream.push_back(byte);
        m_expected.push_back(byte);
        return *this;
    }
    // length 2..5, back 1..256
    LzStreamBuilder& shortMatch(int back, int length) {
        int extra = length - 2;
        bit(0).bit(0).bit(extra >> 1).bit(extra & 1);
        m_stream.push_back(uint8_t(256 - back));
        return expectCopy(back, length);
    }
    // back 1..8192; length 3..9 in the short length form unless byteLength,
    // which takes 3..256
    LzStreamBuilder& longMatch(int back, int length, bool byteLength = false) {
        bool inHigh = !byteLength && length <= 9;
        longItem(back, inHigh ? length - 2 : 0);
        if (!inHigh) m_stream.push_back(uint8_t(length - 1));
        return expectCopy(back, length);
    }
    LzStreamBuilder& emptyItem() {
        longItem(8192, 0);
        m_stream.push_back(1);
        return *this;
    }
    LzStreamBuilder& end() {
        longItem(8192, 0);
        m_stream.push_back(0);
        return *this;
    }

    const std::vector<uint8_t>& stream() const { return m_stream; }
    const std::vector<uint8_t>& expected() const { return m_expected; }
    // Control words written so far, the one holding the next bit included.
    int controlWords() const { return m_words; }

private:
    LzStreamBuilder& bit(unsigned value) {
        if (value) {
            uint16_t word = uint16_t(m_stream[m_wordAt] | (m_stream[m_wordAt + 1] << 8));
            word = uint16_t(word | (1u << m_bitsUsed));
            m_stream[m_wordAt] = uint8_t(word);
            m_stream[m_wordAt + 1] = uint8_t(word >> 8);
        }
        if (++m_bitsUsed == 16) openControlWord();
        return *this;
    }
    void longItem(int back, int lengthBits) {
        int field = 8192 - back;
        bit(0).bit(1);
        m_stream.push_back(uint8_t(field & 0xFF));
        m_stream.push_back(uint8_t(((field >> 8) << 3) | lengthBits));
    }
    void openControlWord() {
        m_wordAt = m_stream.size();
        m_stream.push_back(0);
        m_stream.push_back(0);
        m_bitsUsed = 0;
        ++m_words;
    }
    // A match before the first byte is kept in the stream (to test its
    // refusal) but has no expected bytes.
    LzStreamBuilder& expectCopy(int back, int length) {
        if (size_t(back) > m_expected.size()) return *this;
        for (int i = 0; i < length; ++i) {
            size_t from = m_expected.size() - size_t(back);
            m_expected.push_back(m_expected[from]);
        }
        return *this;
    }

    std::vector<uint8_t> m_stream;
    std::vector<uint8_t> m_expected;
    size_t m_wordAt = 0;
    int m_bitsUsed = 0;
    int m_words = 0;
};

#endif
