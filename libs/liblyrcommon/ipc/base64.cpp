/*
 * Converts bytes to base64 text and back. Encoding takes three bytes at a time and spreads their
 * 24 bits over four characters. Decoding runs each character through a Builder, which collects
 * four 6-bit values in m_Group and then appends three bytes to the caller's vector. Its finish
 * must follow the last put, or the bytes of a short last group are missing.
 */
#include "ipc/binary.h"

namespace ipc {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// One above the largest 6-bit value, 63, so it cannot be mistaken for a decoded one.
const unsigned char kNotInAlphabet = 64;
// The highest character code in the alphabet; the table ends there, and put must reject larger
// codes before indexing it.
const unsigned kLastTableCode = 'z';

struct DecodeTable {
    unsigned char value[kLastTableCode + 1];
    DecodeTable() {
        for (unsigned i = 0; i <= kLastTableCode; ++i) value[i] = kNotInAlphabet;
        for (unsigned i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    }
};

const DecodeTable& decodeTable() {
    static const DecodeTable table;
    return table;
}

// Writes the first chars characters of the group. The single byte 77 padded with zeros gives
// indexes 19 and 16, so with chars 2 the text is "TQ".
void encodeGroup(const unsigned char b[3], int chars, std::string& out) {
    const unsigned idx[4] = {
        static_cast<unsigned>(b[0] >> 2),
        static_cast<unsigned>(((b[0] & 3) << 4) | (b[1] >> 4)),
        static_cast<unsigned>(((b[1] & 15) << 2) | (b[2] >> 6)),
        static_cast<unsigned>(b[2] & 63),
    };
    for (int i = 0; i < chars; ++i) out += kAlphabet[idx[i]];
}

}  // namespace

void base64Encode(const std::vector<char>& bytes, std::string& out) {
    const size_t n = bytes.size();
    // Four characters per full group, a line feed per 45 bytes (60 characters), and room for up to
    // three characters of a short group and the closing "=".
    out.reserve(out.size() + n / 3 * 4 + n / 45 + 5);
    size_t i = 0;
    size_t written = 0;
    for (; n - i >= 3; i += 3) {
        const unsigned char group[3] = {static_cast<unsigned char>(bytes[i]),
                                        static_cast<unsigned char>(bytes[i + 1]),
                                        static_cast<unsigned char>(bytes[i + 2])};
        encodeGroup(group, 4, out);
        written += 4;
        if (written % 60 == 0) out += '\n';
    }
    const size_t left = n - i;
    if (left > 0) {
        unsigned char group[3] = {static_cast<unsigned char>(bytes[i]), 0, 0};
        if (left == 2) group[1] = static_cast<unsigned char>(bytes[i + 1]);
        // One byte left needs two characters and two bytes need three, hence one more than left.
        encodeGroup(group, static_cast<int>(left) + 1, out);
    }
    out += '=';
}

std::vector<char> base64Decode(const std::string& text) {
    std::vector<char> bytes;
    Binary::Builder builder(bytes);
    for (char c : text) builder.put(c);
    builder.finish();
    return bytes;
}

Binary::Builder::Builder(std::vector<char>& out)
    : m_Out(&out), m_Count(0), m_Group{0, 0, 0, 0}, m_Finished(false) {}

Binary::Builder* Binary::Builder::create(std::vector<char>& out) {
    return new Builder(out);
}

void Binary::Builder::put(char c) {
    if (m_Finished) return;
    if (c == '=') {
        m_Finished = true;
        return;
    }
    // The cast keeps a negative char from turning into a huge code; bytes above 127 simply exceed
    // the table and are skipped.
    const unsigned code = static_cast<unsigned char>(c);
    if (code > kLastTableCode) return;
    const unsigned char value = decodeTable().value[code];
    if (value == kNotInAlphabet) return;
    m_Group[m_Count++] = value;
    if (m_Count == 4) {
        flushGroup(3);
        m_Count = 0;
    }
}

void Binary::Builder::finish() {
    // Two characters carry one whole byte and three carry two. A single one has just 6 bits, less
    // than a byte, and is dropped.
    if (m_Count >= 2) flushGroup(m_Count - 1);
    m_Count = 0;
}

void Binary::Builder::flushGroup(int bytes) {
    const unsigned char* c = m_Group;
    const char out[3] = {
        static_cast<char>((c[0] << 2) | ((c[1] >> 4) & 3)),
        static_cast<char>((c[1] << 4) | ((c[2] >> 2) & 15)),
        static_cast<char>((c[2] << 6) | (c[3] & 63)),
    };
    // Bytes past the count may be built from values left by an earlier group, so they are not
    // copied.
    m_Out->insert(m_Out->end(), out, out + bytes);
}

}  // namespace ipc
