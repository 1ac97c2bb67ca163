/*
 * Checks the checksum, MD5 and base64 functions against fixed values and against an independent
 * Python script. The small helpers turn binary results into text, so both sides compare as
 * strings. For the random tests the inputs go into a temporary folder, the C++ results are
 * gathered as lines, and the script's output for the same files must equal them line by line. The
 * random generators have fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/digests.h"
#include "testsupport/md5_vectors.h"
#include "testsupport/tempdir.h"

using VXUPD::Bytes;

namespace {

// Two lower-case digits per byte, high half first, so 0xCB gives "cb"; this must match the form
// the vectors and the script use.
std::string hex(const unsigned char* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string hex32(uint32_t value) {
    // Eight digits and the terminating zero.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Runs the script through the shell and returns its output lines without line ends. If the pipe
// cannot be opened the list is empty, so the caller's comparison fails instead of passing
// unnoticed.
std::vector<std::string> pythonLines(const std::string& arguments) {
    const std::string command =
        "python3 " + std::string(LYR_SOURCE_DIR) + "/updater/base/tests/digest_reference.py " + arguments;
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return lines;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text = line;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        lines.push_back(text);
    }
    ::pclose(pipe);
    return lines;
}

Bytes randomBytes(std::mt19937& random, size_t length) {
    Bytes bytes(length);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// Relies on the zero byte the encoder puts after the characters; spare bytes behind it are
// ignored.
std::string text(const Bytes& terminated) { return reinterpret_cast<const char*>(terminated.data()); }

}  // namespace

TEST(UpdDigests, CrcFlavoursAndBlockHash) {
    const char digits[] = "123456789";
    EXPECT_EQ(VXUPD::standardCrc32(digits, 9), 0xCBF43926u);
    EXPECT_EQ(VXUPD::plainCrc32(digits, 9), 0x2DFD2D88u);
    // Feeding the result for "1234" into the call for "56789" must give the same value as one pass
    // over all nine digits.
    EXPECT_EQ(VXUPD::updateCrc32(digits + 4, 5, VXUPD::updateCrc32(digits, 4, 0)), 0x2DFD2D88u);
    EXPECT_EQ(VXUPD::standardCrc32(nullptr, 0), 0u);

    const std::pair<const char*, uint32_t> hashes[] = {
        {"", 0}, {"a", 0x61}, {"abc", 0x00616260}, {"abcd", 0x61030204}, {"abcde", 0xA3050669}};
    for (const auto& h : hashes) EXPECT_EQ(VXUPD::blockHash(h.first, std::strlen(h.first)), h.second) << h.first;
}

TEST(UpdDigests, RandomBuffersMatchPython) {
    testsupport::TempDir dir;
    std::mt19937 random(61);
    std::string blob;
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        const Bytes bytes = randomBytes(random, random() % 70001);
        const uint32_t length = static_cast<uint32_t>(bytes.size());
        // Each blob is preceded by its length as 4 bytes in the machine's own order, which is how
        // the script finds where the next one begins.
        blob.append(reinterpret_cast<const char*>(&length), 4);
        blob.append(bytes.begin(), bytes.end());
        // An empty buffer is passed as a null pointer, so null with length 0 has to work in all
        // the functions called here.
        const unsigned char* data = bytes.empty() ? nullptr : bytes.data();
        const Bytes encoded = VXUPD::base64EncodeBuffer(data, bytes.size());
        unsigned char md5[16];
        // The MD5 covers the base64 characters alone, not the terminator or the spare bytes in the
        // encoded buffer.
        VXUPD::calculateBufferMd5(encoded.data(), std::strlen(text(encoded).c_str()), md5);
        expected.push_back(hex32(VXUPD::standardCrc32(data, bytes.size())) + " " +
                           hex32(VXUPD::plainCrc32(data, bytes.size())) + " " + hex(md5, 16));
        // Decoding gives the bytes back.
        if (i % 50 == 0) {
            EXPECT_EQ(VXUPD::base64DecodeString(text(encoded).c_str()), bytes) << i;
        }
    }
    testsupport::writeFile(dir.file("blobs"), blob);
    EXPECT_EQ(pythonLines("blobs " + dir.file("blobs")), expected);
}

TEST(UpdDigests, Md5OfBuffersAndFiles) {
    for (const testsupport::Md5Vector& v : testsupport::RFC1321_VECTORS) {
        unsigned char md5[16];
        VXUPD::calculateBufferMd5(v.input, std::strlen(v.input), md5);
        EXPECT_EQ(hex(md5, 16), v.digest) << v.input;
    }
    unsigned char folded[8];
    VXUPD::foldedMd5(Bytes(), folded);
    // The MD5 of no data is d41d8cd98f00b204 followed by e9800998ecf8427e; the two halves combined
    // by XOR give this value, starting with d4 ^ e9 = 3d.
    EXPECT_EQ(hex(folded, 8), "3d9d854163f8f07a");

    testsupport::TempDir dir;
    std::mt19937 random(161);
    std::string arguments = "md5";
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        // File 0 is empty and file 1 is exactly 64 KiB; the others have random sizes below 300000
        // bytes.
        const size_t size = i == 0 ? 0 : (i == 1 ? 65536 : random() % 300000);
        const Bytes bytes = randomBytes(random, size);
        const std::string path = dir.file("f" + std::to_string(i));
        testsupport::writeFile(path, std::string(bytes.begin(), bytes.end()));
        arguments += " " + path;
        Bytes out;
        ASSERT_TRUE(VXUPD::calculateFileMd5(path, out));
        ASSERT_EQ(out.size(), 16u);
        expected.push_back(hex(out.data(), 16));
    }
    EXPECT_EQ(pythonLines(arguments), expected);

    Bytes untouched{1, 2};
    EXPECT_FALSE(VXUPD::calculateFileMd5(dir.file("missing"), untouched));
    // On failure the caller's buffer keeps its old content.
    EXPECT_EQ(untouched, (Bytes{1, 2}));
}

TEST(UpdDigests, Base64Table) {
    const Bytes abc = VXUPD::base64EncodeBuffer("abc", 3);
    // Four characters, the terminator and one spare zero byte. An input that needs padding, like
    // "ab" below, gets no spare byte.
    EXPECT_EQ(abc, (Bytes{'Y', 'W', 'J', 'j', 0, 0}));
    EXPECT_EQ(VXUPD::base64EncodeBuffer("ab", 2), (Bytes{'Y', 'W', 'I', '=', 0}));
    EXPECT_EQ(VXUPD::base64EncodeBuffer(nullptr, 0), (Bytes{0}));
    // 57 bytes make 76 characters: two spare bytes per full line, no line break.
    const Bytes line = VXUPD::base64EncodeBuffer(std::string(57, 'x').data(), 57);
    EXPECT_EQ(line.size(), 76u + 2 + 1 + 1);
    EXPECT_EQ(VXUPD::base64EncodeBuffer("a", 1).size(), 5u);
    EXPECT_EQ(VXUPD::base64EncodeBuffer("abcd", 4).size(), 9u);
    EXPECT_EQ(text(line).size(), 76u);

    // Blanks and line ends are skipped, missing padding is accepted and a lone character yields
    // nothing. In "=QID" the '=' enters as 61: 61 * 4 plus the top bits of Q (16 >> 4 = 1) gives
    // 245, or 0xF5.
    const std::pair<const char*, std::string> decodings[] = {
        {"YW\r\nJj", "abc"}, {"YWI=", "ab"}, {"YQ==", "a"}, {"YWJjZA", "abcd"}, {"YWJjZGU", "abcde"},
        {"Y", ""},           {"", ""},       {" Y W J j ", "abc"}, {"YQ=", "a"},
        // An '=' out of place counts as 61.
        {"=QID", std::string("\xF5\x02\x03", 3)}, {"YW=j", "aoc"}};
    for (const auto& d : decodings) {
        const Bytes out = VXUPD::base64DecodeString(d.first);
        EXPECT_EQ(std::string(out.begin(), out.end()), d.second) << d.first;
    }
    EXPECT_TRUE(VXUPD::base64DecodeString(nullptr).empty());
}

TEST(UpdDigests, Base64UrlEncoders) {
    char table[64];
    VXUPD::initBase64UrlTable(table);
    EXPECT_EQ(std::string(table, 64), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");

    char out[16];
    size_t count = 99;
    ASSERT_TRUE(VXUPD::encodeFiveBitNumber(table, 100, out, sizeof out, count));
    // Five bits per character, lowest first, with 32 added while more follow: 100 = 3 * 32 + 4, so
    // 4 + 32 = 36 is 'k' and 3 is 'D'.
    EXPECT_EQ(std::string(out, count), "kD");
    ASSERT_TRUE(VXUPD::encodeFiveBitNumber(table, 0, out, sizeof out, count));
    EXPECT_EQ(std::string(out, count), "A");
    ASSERT_TRUE(VXUPD::encodeFiveBitNumber(table, 0xFFFFFFFFu, out, sizeof out, count));
    // 32 bits in groups of five take seven characters.
    EXPECT_EQ(count, 7u);
    EXPECT_FALSE(VXUPD::encodeFiveBitNumber(table, 100, out, 1, count));
    EXPECT_EQ(count, 0u);

    const unsigned char three[] = {0xFF, 0x00, 0x01};
    ASSERT_TRUE(VXUPD::encodeBase64UrlBits(table, three, 3, out, sizeof out, count, false));
    // Bits are taken lowest first, unlike ordinary base64: from 0x0100FF the six-bit groups are
    // 63, 3, 16 and 0, which are '_', 'D', 'Q' and 'A'.
    EXPECT_EQ(std::string(out, count), "_DQA");
    const unsigned char one[] = {0x01};
    ASSERT_TRUE(VXUPD::encodeBase64UrlBits(table, one, 1, out, sizeof out, count, true));
    EXPECT_EQ(std::string(out, count), "BA==");
    ASSERT_TRUE(VXUPD::encodeBase64UrlBits(table, one, 1, out, sizeof out, count, false));
    EXPECT_EQ(std::string(out, count), "BA");
    ASSERT_TRUE(VXUPD::encodeBase64UrlBits(table, three, 3, out, 2, count, true));
    // A short output buffer cuts the text and still returns true, whereas encodeFiveBitNumber
    // fails and sets the count to 0.
    EXPECT_EQ(std::string(out, count), "_D");
    EXPECT_FALSE(VXUPD::encodeBase64UrlBits(table, nullptr, 1, out, sizeof out, count, true));
    EXPECT_FALSE(VXUPD::encodeBase64UrlBits(table, one, 1, nullptr, sizeof out, count, true));
}
