/*
 * Tests the layered stream format from both ends: layers that scramble, checksum and pack data on
 * writing, and their counterparts on reading. Small helpers rebuild the expected bytes by hand, so
 * the written layout is checked independently of the reader. Other tests send data through the
 * chain in differently sized calls, or damage and shorten a stream and expect the read to fail.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "stream_test_support.h"
#include "tree/stream_wrapper.h"

namespace {

using namespace streamtest;

// Reference CRC of a chunk: reflected 0xEDB88320, preset all ones, no final
// inversion.
uint32_t chunkCheck(const Bytes& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= b;
        // The factor 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

void append(Bytes& to, const std::string& s) { to.insert(to.end(), s.begin(), s.end()); }
// Low byte first: 0x1234 is appended as 0x34, 0x12.
void append16(Bytes& to, uint16_t v) { to.insert(to.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void append32(Bytes& to, uint32_t v) {
    for (int i = 0; i < 4; ++i) to.push_back(uint8_t(v >> (8 * i)));
}
// Each layer starts with these six bytes, four of mark and two of id, which is where the offsets
// of 6 and 12 in the tests below come from.
void header(Bytes& to, uint16_t id) {
    append(to, "VXsw");
    append16(to, id);
}

// Works on a copy and begins with a null state, which the call fills in and which has to be freed
// here. Applying it twice gives back the input.
Bytes scrambled(Bytes data) {
    SW_ScrambleState* state = nullptr;
    EXPECT_EQ(SW_Scramble(&state, data.data(), int32_t(data.size())), 1);
    SW_FreeScrambleState(state);
    return data;
}

using MemoryHooks = ::testing::Test;

void* otherAlloc(size_t size) { return std::malloc(size); }
int gLocks = 0;
int gUnlocks = 0;
void countLock(void*) { ++gLocks; }
void countUnlock(void*) { ++gUnlocks; }

TEST_F(MemoryHooks, InstallRefuseAndReset) {
    SW_ResetMemoryFunctions();
    EXPECT_EQ(SW_CreateManager(), nullptr);  // nothing can be allocated yet
    EXPECT_EQ(SW_SetMemoryFunctions(nullptr, std::free), 0);
    EXPECT_EQ(SW_SetMemoryFunctions(std::malloc, std::free), 1);
    EXPECT_EQ(SW_SetMemoryFunctions(std::malloc, std::free), 1);
    EXPECT_EQ(SW_SetMemoryFunctions(otherAlloc, std::free), 0);
    EXPECT_EQ(SW_ResetMemoryFunctions(), 1);
    // A second reset answers 0 because no pair is left to remove.
    EXPECT_EQ(SW_ResetMemoryFunctions(), 0);

    int context = 0;
    gLocks = gUnlocks = 0;
    EXPECT_EQ(SW_SetMemoryFunctionsEx(std::malloc, std::free, countLock, countUnlock, &context), 1);
    EXPECT_EQ(SWLContext, &context);
    EXPECT_EQ(SW_ResetMemoryFunctions(), 1);
    // One lock belongs to the install and one to the reset, and each is paired with an unlock.
    EXPECT_EQ(gLocks, 2);
    EXPECT_EQ(gUnlocks, 2);
    EXPECT_EQ(SWLocker, nullptr);
}

using Scrambler = StreamTest;

TEST_F(Scrambler, IsItsOwnInverseAndSplitCallsFallOneStepBehind) {
    const Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes whole = plain;
    SW_ScrambleState* a = nullptr;
    ASSERT_EQ(SW_Scramble(&a, whole.data(), 4), 1);
    Bytes split = plain;
    SW_ScrambleState* b = nullptr;
    ASSERT_EQ(SW_Scramble(&b, split.data(), 3), 1);
    // The same four bytes in calls of 3 and 1 scramble just as in one call of 4, but the extra
    // call leaves the state at another step. The next four bytes therefore differ, so a reader
    // must follow the writer's call boundaries.
    ASSERT_EQ(SW_Scramble(&b, split.data() + 3, 1), 1);
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 4), Bytes(split.begin(), split.begin() + 4));
    EXPECT_NE(whole, plain);
    ASSERT_EQ(SW_Scramble(&a, whole.data() + 4, 4), 1);
    ASSERT_EQ(SW_Scramble(&b, split.data() + 4, 4), 1);
    EXPECT_NE(Bytes(whole.begin() + 4, whole.end()), Bytes(split.begin() + 4, split.end()));
    SW_FreeScrambleState(a);
    SW_FreeScrambleState(b);
    EXPECT_EQ(scrambled(scrambled(plain)), plain);
}

using WriteChain = StreamTest;

TEST_F(WriteChain, EndNotificationAloneGivesTheImageLayout) {
    Bytes stream = writeStream({});

    Bytes packed;  // the packer's header and the packed raw-data header
    header(packed, SW_PACKER_ID);
    append32(packed, 8192);
    append16(packed, 0);
    packed.insert(packed.end(), {0xBF, 0x00, 'V', 'X', 's', 'w', 0, 0, 0xFF, 0x00, 0x00});

    Bytes inner;  // what the encrypter scrambles
    header(inner, SW_CRCCHECKER_ID);
    append32(inner, 1024);
    append16(inner, 0);
    // The check covers the chunk's data only, not the length field that follows it.
    append32(inner, chunkCheck(packed));
    append16(inner, uint16_t(packed.size()));
    inner.insert(inner.end(), packed.begin(), packed.end());

    Bytes expected;
    header(expected, SW_ENCRYPTER_ID);
    append16(expected, 0);
    // The encrypter's own header stays readable; scrambling begins right behind it and runs over
    // the whole inner part as one call.
    Bytes tail = scrambled(inner);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(stream, expected);

    ReadResult back = readStream(stream);
    EXPECT_TRUE(back.ok);
    EXPECT_TRUE(back.data.empty());
}

TEST_F(WriteChain, CrcChunksAreFullExceptTheLast) {
    Bytes data = mixedData(2500, 3);
    Bytes stream = writeStream(data, {kCrc});
    // CRC header, parameters, chunks of 1024, 1024 and 458 bytes holding the
    // raw-data header and the data.
    ASSERT_EQ(stream.size(), 12 + 3 * 6 + 6 + data.size());
    // A chunk head is a four-byte check followed by a two-byte length, so the length sits at
    // offset 4 and is read low byte first.
    EXPECT_EQ(stream[12 + 4] | (stream[12 + 5] << 8), 1024);
    // Skips the 12 bytes of header and parameters and two full chunks of 1030 bytes, which gives
    // offset 2072.
    size_t last = 12 + 2 * (6 + 1024);
    EXPECT_EQ(stream[last + 4] | (stream[last + 5] << 8), 2506 - 2048);
}

TEST_F(WriteChain, RawLayerAloneWritesHeaderAndPayload) {
    Bytes stream = writeStream({'h', 'i'}, {});
    Bytes expected;
    header(expected, SW_RAWDATA_ID);
    append(expected, "hi");
    EXPECT_EQ(stream, expected);
}

// Random data written in pieces of several sizes reads back in pieces of
// several sizes through the whole chain.
struct Cut {
    const char* name;
    std::function<size_t(size_t)> cutter;
};

TEST_F(WriteChain, RoundTripInVariousCallSizes) {
    Bytes data = mixedData(30000, 11);
    // The odd sizes vary with the count passed in: 0 gives 1, and 1 gives 1 + 7919 % 997 = 941.
    // The added 1 keeps a size from becoming 0, which would make no progress.
    std::vector<Cut> writes = {
        {"1-byte", [](size_t) { return size_t(1); }},
        {"odd", [](size_t done) { return size_t(1 + (done * 7919) % 997); }},
        {"large", [](size_t) { return size_t(1) << 20; }},
    };
    std::vector<Cut> reads = {
        {"1-byte", [](size_t) { return size_t(1); }},
        {"odd", [](size_t done) { return size_t(1 + (done * 31) % 5003); }},
        {"large", [](size_t) { return size_t(1) << 20; }},
    };
    // Each of the three streams is read in three ways. Only the data read back is compared, not
    // the streams with one another, because the scrambled bytes depend on how the calls were
    // split.
    for (const Cut& w : writes) {
        Bytes stream = writeStream(data, kImageLayers, w.cutter);
        for (const Cut& r : reads) {
            ReadResult back = readStream(stream, r.cutter);
            EXPECT_TRUE(back.ok) << w.name << " writes, " << r.name << " reads";
            EXPECT_EQ(back.data, data) << w.name << " writes, " << r.name << " reads";
        }
    }
}

TEST_F(WriteChain, SinkTakingLessFailsTheWrite) {
    SW_Manager* manager = SW_CreateManager();
    registerWriters(manager, {kCrc});
    SW_Operation entry = nullptr;
    // Without captures the lambda converts to the plain function pointer the chain expects. It
    // reports success but one byte too few, so only the count reveals the loss.
    auto shortSink = [](void*, int32_t length, int32_t* count, SW_Context*) {
        *count = length > 0 ? length - 1 : 0;
        return 1;
    };
    SW_Manager* chain = SW_OpenWriteChain(manager, shortSink, &entry);
    ASSERT_NE(chain, nullptr);
    SW_Context context{chain, nullptr};
    int32_t count = 0;
    uint8_t data[8] = {};
    EXPECT_EQ(entry(data, 8, &count, &context), 0);
    // The chain opened from the manager is released first, then the manager.
    SW_ReleaseManager(chain);
    SW_ReleaseManager(manager);
}

using CrcReading = StreamTest;

// A stream of the raw-data header and payload inside one CRC chunk, with the
// given chunk size in the CRC header.
Bytes crcStream(const Bytes& payload, uint32_t chunkSize, bool endChunk) {
    // The check and length are computed over the raw-data header and payload together, so the
    // chunk holds six bytes more than the payload.
    Bytes data;
    header(data, SW_RAWDATA_ID);
    data.insert(data.end(), payload.begin(), payload.end());
    Bytes stream;
    header(stream, SW_CRCCHECKER_ID);
    append32(stream, chunkSize);
    append16(stream, 0);
    append32(stream, chunkCheck(data));
    append16(stream, uint16_t(data.size()));
    stream.insert(stream.end(), data.begin(), data.end());
    if (endChunk) {
        // The end chunk has length 0, and its check is the untouched preset, which is also what
        // chunkCheck gives for no data.
        append32(stream, 0xFFFFFFFFu);
        append16(stream, 0);
    }
    return stream;
}

TEST_F(CrcReading, FlippedByteFailsItsChunk) {
    Bytes data = mixedData(3000, 5);
    Bytes stream = writeStream(data, {kCrc});
    ASSERT_TRUE(readStream(stream).ok);
    // The positions fall in the data of the first, second and last chunk: 28, 1548 and the final
    // byte. With 3006 bytes to carry, the last chunk holds 958.
    for (size_t at : {size_t(12 + 6 + 10), size_t(12 + 6 + 1024 + 6 + 500), stream.size() - 1}) {
        Bytes bad = stream;
        bad[at] ^= 0x20;
        EXPECT_FALSE(readStream(bad).ok) << "flipped at " << at;
    }
}

TEST_F(CrcReading, ChunkLongerThanTheChunkSizeIsRefused) {
    Bytes payload(20, 'x');
    // The chunk carries 6 + 20 = 26 bytes, so a chunk size of 26 just fits and 25 is one too
    // small.
    EXPECT_TRUE(readStream(crcStream(payload, 26, true)).ok);
    EXPECT_FALSE(readStream(crcStream(payload, 25, true)).ok);
    EXPECT_FALSE(readStream(crcStream(payload, 0, true)).ok);
    // A chunk size beyond what a length field can hold is not allocated as such.
    EXPECT_TRUE(readStream(crcStream(payload, 0xFFFFFFFFu, true)).ok);
}

TEST_F(CrcReading, EmptyChunkEndsTheDataWithoutError) {
    Bytes stream = crcStream({'a', 'b', 'c'}, 1024, true);
    stream.insert(stream.end(), {1, 2, 3, 4, 5, 6, 7});  // never read
    ReadResult back = readStream(stream);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.data, (Bytes{'a', 'b', 'c'}));
}

TEST_F(CrcReading, CutChunksFail) {
    Bytes stream = crcStream(Bytes(40, 'y'), 1024, false);
    // The end chunk is optional: a stream that stops exactly between two chunks also reads without
    // error.
    EXPECT_TRUE(readStream(stream).ok);
    EXPECT_FALSE(readStream(Bytes(stream.begin(), stream.end() - 1)).ok);  // short data
    Bytes partialHead = stream;
    // Three bytes are only half of a chunk head, so this is a cut stream and not a proper end.
    partialHead.insert(partialHead.end(), {1, 2, 3});
    EXPECT_FALSE(readStream(partialHead).ok);
    // Ten bytes leave the six-byte header whole but only four of the six parameter bytes.
    EXPECT_FALSE(readStream(Bytes(stream.begin(), stream.begin() + 10)).ok);  // short parameters
}

}  // namespace
