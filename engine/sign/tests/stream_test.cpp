/*
 * These tests hold the streamed signature check to the in-memory one: the same bytes must give the
 * same result and signed length however the reads cut them. viaBuffer and viaStream run the two
 * forms and return comparable Outcome values, with MemorySource acting as the file behind the read
 * callback and logging each chunk it delivers. The remaining tests cover a stream without a
 * callback, failing reads and refused arguments.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sign/sign.h"
#include "signed_files.h"

namespace {

using signtest::Bytes;

struct MemorySource {
    explicit MemorySource(const Bytes* d) : data(d) {}
    const Bytes* data;
    size_t position = 0;
    int calls = 0;
    std::vector<int32_t> chunks;
};

// Delivers at most size bytes from the current position and moves on; at the end of the data it
// returns 0. The handle must point to a MemorySource whose data outlives the check.
int32_t readMemory(void* handle, void* buffer, int32_t size) {
    MemorySource* source = static_cast<MemorySource*>(handle);
    ++source->calls;
    size_t take = std::min(size_t(size), source->data->size() - source->position);
    std::copy_n(source->data->begin() + long(source->position), take, static_cast<uint8_t*>(buffer));
    source->position += take;
    source->chunks.push_back(int32_t(take));
    return int32_t(take);
}

// The 64-bit length holds both the signed 32-bit value of the buffer form and the unsigned one of
// the stream form without change, so the two compare directly.
struct Outcome {
    int32_t result;
    int64_t signedLength;
    bool operator==(const Outcome& o) const { return result == o.result && signedLength == o.signedLength; }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{" << o.result << ", " << o.signedLength << "}";
}

Outcome viaBuffer(const Bytes& data) {
    // Starts at -1 while the stream form starts at 0, so a length left unwritten by both forms
    // shows up as a mismatch.
    int32_t signedLength = -1;
    int32_t result = Sign_check_buffer(data.data(), int32_t(data.size()), &signedLength, 1, nullptr, 0, 0);
    return {result, signedLength};
}

Outcome viaStream(const Bytes& data, int32_t bufferSize, MemorySource* sourceOut = nullptr) {
    MemorySource source(&data);
    std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize), 0);
    uint32_t signedLength = 0;
    int32_t result = Sign_check_stream(readMemory, &source, buffer.data(), bufferSize, &signedLength, 1, nullptr,
                                       0, 0);
    // Hands the caller a copy of the source with its log of chunks, as the local one ends with
    // this call.
    if (sourceOut != nullptr) *sourceOut = source;
    return {result, signedLength};
}

// A chunk shorter than the buffer ends the reading. With 8192 bytes the first chunk is full, so
// one more read is needed to learn that nothing follows; with 8191 the first read is already
// short.
TEST(SignStream, ChunksEndWithTheFirstShortOne) {
    struct Case {
        size_t fileSize;
        std::vector<int32_t> chunks;
    } cases[] = {{8191, {8191}}, {8192, {8192, 0}}, {8193, {8192, 1}}};
    for (const Case& c : cases) {
        Bytes data = signtest::signedBy(signtest::patternData(c.fileSize - 64, uint32_t(c.fileSize)),
                                        {&signtest::builtinKey()});
        ASSERT_EQ(data.size(), c.fileSize);
        MemorySource source(&data);
        Outcome streamed = viaStream(data, 8192, &source);
        EXPECT_EQ(streamed, viaBuffer(data)) << c.fileSize;
        EXPECT_EQ(streamed.result, 0) << c.fileSize;
        EXPECT_EQ(source.chunks, c.chunks) << c.fileSize;
    }
}

TEST(SignStream, EqualsTheBufferFormForAnyChunking) {
    Bytes base = signtest::patternData(1000);
    Bytes good = signtest::signedBy(base, {&signtest::builtinKey()});
    Bytes damaged = good;
    // Index 999 is the last data byte before the block, so the block stays whole while the digest
    // changes. Dropping the last byte of the 1064 instead damages the end of the block.
    damaged[999] ^= 4;
    Bytes noTag = good;
    noTag.pop_back();
    Bytes tiny = {'x'};
    for (const Bytes* data : {&good, &damaged, &noTag, &tiny}) {
        Outcome expected = viaBuffer(*data);
        // 1030 and 1050 cut the block itself; 65 cuts everything.
        for (int32_t bufferSize : {65, 100, 1000, 1030, 1050, 1064, 8192, int32_t(data->size())}) {
            // The one-byte input would give a buffer of its own size, and buffers of 64 bytes or
            // less are refused before any comparison makes sense.
            if (bufferSize <= 64) continue;
            EXPECT_EQ(viaStream(*data, bufferSize), expected) << "buffer " << bufferSize;
        }
    }
}

// Up to 20 blocks are taken off the end, which leaves the 3000 bytes that were signed. With 21,
// one block remains and counts as data: 3000 + 64 = 3064 bytes, whose digest no longer fits the
// signature.
TEST(SignStream, RunsOfOneTwentyAndTwentyOneBlocks) {
    Bytes base = signtest::patternData(3000);
    struct Case {
        int blocks;
        Outcome expected;
    } cases[] = {{1, {0, 3000}}, {20, {0, 3000}}, {21, {SIGN_BAD_SIGNATURE, 3064}}};
    for (const Case& c : cases) {
        Bytes data = signtest::withBlocks(base, signtest::builtinKey(), c.blocks);
        EXPECT_EQ(viaBuffer(data), c.expected) << c.blocks;
        for (int32_t bufferSize : {65, 700, 1280, 8192}) EXPECT_EQ(viaStream(data, bufferSize), c.expected) << c.blocks;
    }
}

// Without a callback the buffer itself holds the complete input and its size is the input's
// length.
TEST(SignStream, WholeBufferWithoutCallback) {
    Bytes data = signtest::signedBy(signtest::patternData(500), {&signtest::builtinKey()});
    uint32_t signedLength = 0;
    EXPECT_EQ(Sign_check_stream(nullptr, nullptr, data.data(), int32_t(data.size()), &signedLength, 1, nullptr, 0, 0),
              0);
    EXPECT_EQ(signedLength, 500u);
}

int32_t failingRead(void*, void*, int32_t) { return -1; }
// Claims one byte more than was asked for; the check must treat that as a failed read and not
// trust the count.
int32_t overDelivering(void*, void*, int32_t size) { return size + 1; }

TEST(SignStream, ReadFailuresAndShortBuffers) {
    uint8_t buffer[8192];
    EXPECT_EQ(Sign_check_stream(failingRead, nullptr, buffer, 8192, nullptr, 1, nullptr, 0, 0), SIGN_READ_FAILED);
    EXPECT_EQ(Sign_check_stream(overDelivering, nullptr, buffer, 8192, nullptr, 1, nullptr, 0, 0), SIGN_READ_FAILED);
    // The callback here would fail as well, so getting these codes instead shows that the
    // arguments are examined before the first read. The last call allows neither the built-in key
    // nor a listed one, which leaves nothing to check against.
    EXPECT_EQ(Sign_check_stream(failingRead, nullptr, buffer, 64, nullptr, 1, nullptr, 0, 0), SIGN_BUFFER_TOO_SHORT);
    EXPECT_EQ(Sign_check_stream(failingRead, nullptr, nullptr, 8192, nullptr, 1, nullptr, 0, 0), SIGN_BAD_ARGUMENTS);
    EXPECT_EQ(Sign_check_stream(failingRead, nullptr, buffer, 8192, nullptr, 0, nullptr, 0, 0), SIGN_BAD_ARGUMENTS);
}

}  // namespace
