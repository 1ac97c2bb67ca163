/*
 * Tests the hash against fixed digests, then checks that the result depends on the right things:
 * the bytes, the start value and the boxes, but not the way the input is cut up. Most tests go
 * through digestOf, which feeds a message in pieces and returns the digest as lower-case hex. The
 * remaining ones drive the hash object or the one-call function directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gost3411.h"
#include "kit_test_support.h"

using namespace VXUPD::gost;

namespace {

struct HashCase {
    const char* set;
    std::string message;
    const char* digest;  // the kit's byte order: byte 0 first
};

// Other tests use kCases[3], the production digest of the "quick brown fox" sentence, by index, so
// new cases belong at the end.
const HashCase kCases[] = {
    // The two worked examples of the hash standard (test S-box).
    {"test", "This is message, length=32 bytes", "b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa"},
    {"test", "Suppose the original message has length = 50 bytes",
     "471aba57a60a770d3a76130635c1fbea4ef14de51f78b4ae57dd893b62f55208"},
    {"test", "", "ce85b99cc46752fffee35cab9a7b0278abb4c2d2055cff685af4912c49490f8d"},
    // The production S-box.
    {"rfc4357", "The quick brown fox jumps over the lazy dog",
     "9004294a361a508c586fe53d1f1b02746765e71b765472786e4770d565830a76"},
    {"rfc4357", "", "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0"},
};

// chunk must be above 0, or the loop would not advance. With size 100 and chunk 7 there are 14
// updates of 7 bytes and one of 2; with size 0 there is no update at all and finish follows
// directly.
std::string digestOf(const ParameterSet& set, const void* data, size_t size, size_t chunk,
                     const uint8_t* start = nullptr) {
    Hash3411 hash(*builtinExpandedSbox(set), start);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        size_t take = chunk < size ? chunk : size;
        hash.update(p, take);
        p += take;
        size -= take;
    }
    uint8_t digest[32];
    hash.finish(digest);
    return kittest::toHex(digest, 32);
}

// The same size gives the same bytes on each call, so digests of separate calls can be compared.
std::vector<uint8_t> patternedData(size_t size) {
    std::vector<uint8_t> data(size);
    uint32_t x = 12345;
    for (uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return data;
}

}  // namespace

TEST(Hash3411, PublishedVectors) {
    for (const HashCase& c : kCases) {
        const ParameterSet* set = findParameterSet(c.set);
        ASSERT_NE(set, nullptr);
        // The chunk of 1 << 20 is longer than any message in the table, so a non-empty message
        // goes in as one update.
        EXPECT_EQ(digestOf(*set, c.message.data(), c.message.size(), 1 << 20), c.digest) << c.message;
    }
}

// The digest is printed byte 0 first; as a number (most significant first)
// the standard's first example reads FAFF37A6...D366C4B1.
TEST(Hash3411, ByteOrderOfDigest) {
    const std::string m = "This is message, length=32 bytes";
    uint8_t digest[32];
    hash3411(*builtinExpandedSbox(testParameters()), m.data(), m.size(), digest);
    EXPECT_EQ(digest[0], 0xb1);
    EXPECT_EQ(digest[31], 0xfa);
    // Reading the same 32 bytes as a little-endian number reverses them, so the final byte fa
    // comes first in the printed form.
    EXPECT_EQ(kittest::numberHex(u256FromLittleEndian(digest)),
              "FAFF37A615A816691CFF3EF8B68CA247E09525F39F8119832EB81975D366C4B1");
}

TEST(Hash3411, ChunkSizesGiveOneValue) {
    // Lengths around block edges and a longer buffer.
    for (size_t size : {size_t(0), size_t(1), size_t(31), size_t(32), size_t(33), size_t(64), size_t(100),
                        size_t(10000)}) {
        std::vector<uint8_t> data = patternedData(size);
        for (const ParameterSet* set : {&testParameters(), &productionParameters()}) {
            // size + 1 puts the whole input into one update and still gives a chunk above 0 when
            // size is 0.
            std::string whole = digestOf(*set, data.data(), size, size + 1);
            for (size_t chunk : {size_t(1), size_t(7), size_t(4096)})
                EXPECT_EQ(digestOf(*set, data.data(), size, chunk), whole) << size << " in " << chunk;
        }
    }
}

TEST(Hash3411, StartValueIsUsedAndReproducible) {
    std::vector<uint8_t> data = patternedData(77);
    uint8_t start[32];
    for (int i = 0; i < 32; ++i) start[i] = uint8_t(0xa0 + i);
    const ParameterSet& set = productionParameters();
    std::string plain = digestOf(set, data.data(), data.size(), 1000);
    std::string started = digestOf(set, data.data(), data.size(), 1000, start);
    EXPECT_NE(plain, started);
    // A different chunk size with the same start value must not change the digest.
    EXPECT_EQ(digestOf(set, data.data(), data.size(), 7, start), started);
    uint8_t zero[32] = {};
    // An explicit start of 32 zero bytes must match the default, where digestOf passes a null
    // pointer.
    EXPECT_EQ(digestOf(set, data.data(), data.size(), 1000, zero), plain);
}

TEST(Hash3411, RestartForgetsEarlierInput) {
    Hash3411 hash(*builtinExpandedSbox(productionParameters()));
    hash.update("junk", 4);
    // start must drop both the four bytes already buffered and their share of the message length,
    // or the digest would differ from the table's.
    hash.start();
    const char* m = "The quick brown fox jumps over the lazy dog";
    hash.update(m, std::strlen(m));
    uint8_t digest[32];
    hash.finish(digest);
    EXPECT_EQ(kittest::toHex(digest, 32), kCases[3].digest);
}

// The S-box is data: a set built from the production boxes by hand hashes
// the same way, and one changed box entry changes the digest.
TEST(Hash3411, SboxIsData) {
    ExpandedSbox own;
    expandSbox(productionParameters().hashSbox, own);
    const char* m = "The quick brown fox jumps over the lazy dog";
    uint8_t digest[32];
    hash3411(own, m, std::strlen(m), digest);
    EXPECT_EQ(kittest::toHex(digest, 32), kCases[3].digest);
    // A copy, because the built-in set is shared by the whole program and must keep its boxes.
    SboxParams changed = productionParameters().hashSbox;
    // The first two entries of box 3 are 4 and 10, so the swap does change the box. It takes
    // effect once expandSbox has run again, as the hash reads the expanded form.
    std::swap(changed.box[3][0], changed.box[3][1]);
    expandSbox(changed, own);
    hash3411(own, m, std::strlen(m), digest);
    EXPECT_NE(kittest::toHex(digest, 32), kCases[3].digest);
}
