/*
 * Drives the MD5 provider through its init, update, peekFinal and final calls: known answers in
 * several chunk sizes, a look at the digest in mid-stream, and arguments it must refuse. The
 * caller owns the context bytes and has to init them before feeding.
 */
#include "vet/md5_provider.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "testsupport/md5_vectors.h"

namespace {

std::string hex(const unsigned char* d) {
    char out[33];
    // Each call also writes a terminator, which the next pair overwrites; the last one lands in
    // byte 33.
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

struct Context {
    // Larger than the 88 bytes required, so the init with a size of 96 still describes real
    // storage.
    alignas(8) unsigned char bytes[96];
};

TEST(Md5Provider, Rfc1321VectorsInChunks) {
    const Md5Provider& md5 = md5Provider();
    EXPECT_EQ(md5.contextSize, 88u);
    for (const auto& c : testsupport::RFC1321_VECTORS) {
        // 64 is the MD5 block size, 7 makes chunks straddle blocks, and 1000 takes each vector in
        // one call. An empty input makes no update at all.
        for (size_t chunk : {size_t(1), size_t(7), size_t(64), size_t(1000)}) {
            Context ctx;
            ASSERT_TRUE(md5.init(ctx.bytes, 88, 16, 0));
            size_t length = std::strlen(c.input);
            for (size_t at = 0; at < length; at += chunk)
                EXPECT_TRUE(md5.update(ctx.bytes, c.input + at, int32_t(std::min(chunk, length - at))));
            unsigned char digest[16];
            int32_t digestLength = 16;
            ASSERT_TRUE(md5.final(ctx.bytes, &digestLength, digest));
            EXPECT_EQ(digestLength, 16);
            EXPECT_EQ(hex(digest), c.digest) << c.input << " in chunks of " << chunk;
        }
    }
}

TEST(Md5Provider, PeekFinalLeavesTheContextAbleToContinue) {
    const Md5Provider& md5 = md5Provider();
    Context ctx;
    ASSERT_TRUE(md5.init(ctx.bytes, 88, 16, 0));
    md5.update(ctx.bytes, "ab", 2);
    unsigned char digest[16];
    // Goes in as the room available and comes back as the length written, 20 becoming 16.
    int32_t digestLength = 20;
    ASSERT_TRUE(md5.peekFinal(ctx.bytes, &digestLength, digest));
    EXPECT_EQ(digestLength, 16);
    EXPECT_EQ(hex(digest), "187ef4436122d1cc2f40dc2b92f0eba0");  // MD5("ab")
    md5.update(ctx.bytes, "c", 1);
    ASSERT_TRUE(md5.peekFinal(ctx.bytes, &digestLength, digest));
    EXPECT_EQ(hex(digest), "900150983cd24fb0d6963f7d28e17f72");  // MD5("abc")
}

TEST(Md5Provider, RefusesBadArguments) {
    const Md5Provider& md5 = md5Provider();
    Context ctx;
    EXPECT_FALSE(md5.init(ctx.bytes, 87, 16, 0));
    EXPECT_FALSE(md5.init(ctx.bytes, 88, 16, 1));
    EXPECT_FALSE(md5.init(ctx.bytes, 88, 20, 0));
    EXPECT_TRUE(md5.init(ctx.bytes, 96, 16, 0));

    // Lengths of 0 or less feed nothing.
    EXPECT_TRUE(md5.update(ctx.bytes, "x", 0));
    EXPECT_TRUE(md5.update(ctx.bytes, "x", -5));
    unsigned char digest[16];
    int32_t shortLength = 15;
    EXPECT_FALSE(md5.peekFinal(ctx.bytes, &shortLength, digest));
    EXPECT_FALSE(md5.final(ctx.bytes, &shortLength, digest));
    int32_t digestLength = 16;
    ASSERT_TRUE(md5.final(ctx.bytes, &digestLength, digest));
    // This is the MD5 of no input, so neither the two updates nor the refused short calls left a
    // mark on the context.
    EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
