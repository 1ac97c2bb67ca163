/*
 * Checks the MD5 and CRC-32 hash classes against known values, and MD5 also against the system's
 * md5sum. Most tests feed bytes through a constructor or update, call finish for MD5 fed
 * piecewise, and compare the hexadecimal text. The remaining tests cover assign and equals between
 * different kinds, and objects held through the base class.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "log/crc32.h"
#include "log/hash.h"
#include "testsupport/md5_vectors.h"
#include "testsupport/tempdir.h"

namespace {

std::string text(Hash& h) {
    // 32 hexadecimal digits of an MD5 plus the terminator; the CRC-32 text is shorter.
    char out[33];
    h.toString(out);
    return out;
}

// The cuts are ascending offsets into data, not lengths: {10, 40} on 55 bytes gives updates of 10,
// 30 and 15. With no cuts the whole input goes in one update.
std::string md5Pieces(const std::string& data, const std::vector<size_t>& cuts) {
    Md5_Hash h;
    size_t at = 0;
    for (size_t cut : cuts) {
        h.update(data.data() + at, int(cut - at));
        at = cut;
    }
    h.update(data.data() + at, int(data.size() - at));
    h.finish();
    return text(h);
}

TEST(Md5Hash, Rfc1321Suite) {
    for (const auto& c : testsupport::RFC1321_VECTORS) {
        Md5_Hash h(c.input);
        EXPECT_EQ(text(h), c.digest) << '"' << c.input << '"';
    }
}

TEST(Md5Hash, BlockBoundaryLengthsWholeAndInRandomSplits) {
    // MD5 padding takes at least one byte plus an 8-byte length, so 55 bytes just fill a block (55
    // + 1 + 8 = 64) while 56 spill into a second one. 63, 64 and 65 surround the block edge
    // itself.
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
        {63, "a62f6d59e837867693f042f5b8f5a236"},  {64, "7160b8fb5e9e4023d549c3971fbaeead"},
        {65, "70bd662e7aefbda85a0f7244167b7897"},  {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
        {1000, "10046f077f2082ac19676b8079f1cb1a"},
    };
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        std::string data;
        for (size_t i = 0; i < c.length; ++i) data.push_back(char((i * 7 + 3) % 256));
        EXPECT_EQ(md5Pieces(data, {}), c.digest) << c.length;
        for (int round = 0; round < 20; ++round) {
            std::vector<size_t> cuts;
            size_t at = 0;
            while (at < c.length) {
                // A step is 0 to 69 bytes, so it can be empty or longer than a whole 64-byte
                // block.
                at += rng() % 70;
                if (at < c.length) cuts.push_back(at);
            }
            EXPECT_EQ(md5Pieces(data, cuts), c.digest) << c.length << " round " << round;
        }
    }
}

TEST(Md5Hash, DefaultConstructedStartsAsAfterReset) {
    Md5_Hash fresh;
    fresh.update("abc", 3);
    fresh.finish();
    EXPECT_EQ(text(fresh), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Hash, LeadingZerosAreKept) {
    Md5_Hash h;
    // The other 13 bytes are zero-initialised. Each byte must print as two digits, or 0x01 and
    // 0x0a would shorten the text.
    unsigned char digest[16] = {0x00, 0x01, 0x0a};
    h.setDigest(digest);
    EXPECT_EQ(text(h), "00010a00000000000000000000000000");
}

TEST(Crc32Hash, ValuesWithoutInversion) {
    const struct {
        const char* input;
        const char* value;
    } cases[] = {{"abc", "ca6598d0"}, {"", "0"}};
    for (const auto& c : cases) {
        Crc32_Hash h(c.input);
        EXPECT_EQ(text(h), c.value);
    }
    Crc32_Hash fresh;
    fresh.update("ab", 2);
    fresh.update("c", 1);
    // A zero or negative length must leave the value as it was.
    fresh.update("x", 0);
    fresh.update("x", -5);
    EXPECT_EQ(text(fresh), "ca6598d0");
    Crc32_Hash small;
    small.setValue(0x0abc);
    // Unlike the MD5 text, the CRC text drops leading zeros.
    EXPECT_EQ(text(small), "abc");
}

TEST(Hash, KindMismatchedAssignAndEqualsAreRefused) {
    Md5_Hash md5("abc");
    Crc32_Hash crc("abc");
    Md5_Hash md5Copy;
    Crc32_Hash crcCopy;

    md5Copy.assign(crc);
    EXPECT_FALSE(md5Copy.equals(md5));
    crcCopy.assign(md5);
    // Starts at 1 so that the 0 read back must have been stored by value(), showing that the
    // refused assign brought nothing over from the MD5 object.
    uint32_t v = 1;
    crcCopy.value(v);
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(md5.equals(crc));
    EXPECT_FALSE(crc.equals(md5));

    md5Copy.assign(md5);
    crcCopy.assign(crc);
    EXPECT_TRUE(md5Copy.equals(md5));
    EXPECT_TRUE(crcCopy.equals(crc));
}

TEST(Hash, HeldThroughBaseAreDestroyedAsTheirOwnClass) {
    SmartPtr<Hash> h(new Md5_Hash("abc"));
    SmartPtr<Hash> c(new Crc32_Hash("abc"));
    EXPECT_EQ(h->kind(), Hash::KIND_MD5);
    EXPECT_EQ(c->kind(), Hash::KIND_CRC32);
}

TEST(Md5Hash, HundredMegabyteFileMatchesMd5sum) {
    testsupport::TempDir dir;
    std::string path = dir.file("big.bin");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Md5_Hash h;
    std::mt19937 rng(42);
    std::vector<char> chunk(1 << 20);
    for (int i = 0; i < 100; ++i) {
        for (size_t at = 0; at < chunk.size(); at += sizeof(uint32_t)) {  // a word per draw: quick in debug builds
            uint32_t word = rng();
            std::memcpy(chunk.data() + at, &word, sizeof word);
        }
        // One draw per chunk gives pieces of 1000 to 5999 bytes; std::min shortens the last one to
        // what is left of the chunk.
        size_t piece = 1000 + rng() % 5000;  // uneven updates across block edges
        for (size_t at = 0; at < chunk.size(); at += piece)
            h.update(chunk.data() + at, int(std::min(piece, chunk.size() - at)));
        ASSERT_EQ(fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
    }
    // Closing flushes the stream, which has to happen before md5sum reads the file.
    fclose(f);
    h.finish();

    std::string cmd = "md5sum '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = "";
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    // md5sum prints the digest first and the file name after it, so only the first 32 characters
    // are compared.
    EXPECT_EQ(text(h), std::string(line, 32));
}

}  // namespace
