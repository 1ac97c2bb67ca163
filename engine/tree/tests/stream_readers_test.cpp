/*
 * Builds layered streams in memory, some byte by byte and some through the library's writers, and
 * checks what a read chain makes of them. The hand-made ones start from a raw payload and grow
 * outwards, each layer putting its header in front of what is already there. readStream then opens
 * a chain over a memory source and gathers the data until the end or a failure. The last two tests
 * drive managers directly and release each chain before the manager it was opened from.
 */
#include <gtest/gtest.h>

#include <string>

#include "stream_test_support.h"
#include "tree/stream_wrapper.h"

namespace {

using namespace streamtest;

// Four magic bytes, then the id with its low byte first: id 4 ends the header with 4, 0.
Bytes layerHeader(uint16_t id) { return {'V', 'X', 's', 'w', uint8_t(id), uint8_t(id >> 8)}; }

Bytes rawStream(const std::string& payload, uint16_t id = SW_RAWDATA_ID) {
    Bytes stream = layerHeader(id);
    for (char c : payload) stream.push_back(uint8_t(c));
    return stream;
}

// Wraps the content in n encrypter layers, each header and seed field in
// front of the scrambled layer inside it.
Bytes nestedScramblers(Bytes content, int n) {
    // Each pass scrambles the content in place from a null state, inner headers included, and only
    // then adds the plain header and two zero seed bytes. An inner header can therefore be
    // recognised only after the layer around it is undone. The last pass makes the outermost
    // layer.
    for (int i = 0; i < n; ++i) {
        SW_ScrambleState* state = nullptr;
        EXPECT_EQ(SW_Scramble(&state, content.data(), int32_t(content.size())), 1);
        SW_FreeScrambleState(state);
        Bytes outer = layerHeader(SW_ENCRYPTER_ID);
        outer.insert(outer.end(), {0, 0});
        outer.insert(outer.end(), content.begin(), content.end());
        content.swap(outer);
    }
    return content;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

using ReadChain = StreamTest;

// Requests of 3 bytes cannot take the 7-byte payload at once, so several deliveries have to join
// up.
TEST_F(ReadChain, RawOnlyReaderReadsARawStream) {
    ReadResult back = readStream(rawStream("payload"), 3, false);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(text(back.data), "payload");
}

// The same bytes are read twice, so the failure comes from the unregistered reader and not from a
// badly built stream.
TEST_F(ReadChain, RawOnlyReaderFailsBehindAScramblerHeader) {
    Bytes stream = nestedScramblers(rawStream("payload"), 1);
    EXPECT_FALSE(readStream(stream, 16, false).ok);
    ReadResult back = readStream(stream, 16, true);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(text(back.data), "payload");
}

TEST_F(ReadChain, AlternativeRawIdStartsThePayload) {
    ReadResult back = readStream(rawStream("three", SW_RAWDATA_ALT_ID), 64, false);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(text(back.data), "three");
}

TEST_F(ReadChain, TwoScramblerHeadersInARowSpawnASecondReader) {
    ReadResult back = readStream(nestedScramblers(rawStream("twice scrambled"), 2), 16);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(text(back.data), "twice scrambled");
}

// The scrambler gives the same bytes only for the same cuts of the stream;
// even read sizes keep reader and writer in step whatever the layer order.
TEST_F(ReadChain, LayersWrittenInAnyOrderAreReadBack) {
    Bytes data = mixedData(5000, 9);
    // The list holds repeated layers as well as reordered ones. The data is written in a single
    // piece and read back in requests of 778 bytes, an even size that does not divide 5000.
    for (const std::vector<Layer>& layers :
         {std::vector<Layer>{kPacker, kCrc, kEncrypter}, std::vector<Layer>{kCrc, kPacker},
          std::vector<Layer>{kPacker, kPacker}, std::vector<Layer>{kCrc, kCrc, kEncrypter, kEncrypter}}) {
        ReadResult back = readStream(writeStream(data, layers), 778);
        EXPECT_TRUE(back.ok);
        EXPECT_EQ(back.data, data);
    }
}

TEST_F(ReadChain, DeepNestingStopsAtTheDepthLimit) {
    Bytes payload = rawStream("deep");
    // Two layers below the limit must still load and the limit itself must fail; the count between
    // them is left open. 3000 layers show that far deeper input is refused in the same way.
    ReadResult shallow = readStream(nestedScramblers(payload, SW_MAX_CHAIN_DEPTH - 2), 64);
    EXPECT_TRUE(shallow.ok);
    EXPECT_EQ(text(shallow.data), "deep");
    EXPECT_FALSE(readStream(nestedScramblers(payload, SW_MAX_CHAIN_DEPTH), 64).ok);
    EXPECT_FALSE(readStream(nestedScramblers(payload, 3000), 64).ok);
}

TEST_F(ReadChain, BadHeadersFail) {
    struct Case {
        const char* name;
        Bytes stream;
    };
    // The truncated cases stop at different points: inside the 6-byte header, after one of the two
    // seed bytes, and two bytes into the packer's parameters. The others have a full-length header
    // with a wrong letter or an id no reader takes.
    std::vector<Case> cases = {
        {"empty", {}},
        {"short header", {'V', 'X', 's', 'w', 0}},
        {"wrong magic", {'V', 'X', 'S', 'w', 0, 0, 'a'}},
        {"unknown id", rawStream("a", 9)},
        {"scrambler without seed", Bytes{'V', 'X', 's', 'w', 4, 0, 0}},
        {"packer without parameters", Bytes{'V', 'X', 's', 'w', 1, 0, 0, 0x20}},
    };
    for (const Case& c : cases) EXPECT_FALSE(readStream(c.stream).ok) << c.name;
}

TEST_F(ReadChain, ManagersServeOneDirection) {
    SW_Manager* manager = SW_CreateManager();
    ASSERT_EQ(SW_RegisterCrcCheckerWriter(manager), 1);
    SW_Operation entry = nullptr;
    // Opening succeeds although only a writer was registered; the mismatch shows at the first
    // read. The same call leaves a raw reader in the manager, which is why the write chain is
    // refused further down.
    SW_Manager* chain = SW_OpenReadChain(manager, memorySource, &entry);
    ASSERT_NE(chain, nullptr);
    MemorySource source;
    source.bytes = writeStream({'x'}, {kCrc});
    SW_Context context{chain, &source};
    uint8_t buffer[8];
    int32_t count = 0;
    EXPECT_EQ(entry(buffer, 8, &count, &context), 0);  // the writer cannot read its layer
    SW_ReleaseManager(chain);
    EXPECT_EQ(SW_OpenWriteChain(manager, memorySink, &entry), nullptr);  // a raw reader is registered
    SW_ReleaseManager(manager);
}

TEST_F(ReadChain, DefaultManagerIsCreatedOnFirstUse) {
    // Holds only if earlier tests left no default manager behind, which StreamTest::TearDown sees
    // to.
    EXPECT_EQ(gpSWManager, nullptr);
    ASSERT_EQ(SW_RegisterRawDataReader(nullptr), 1);
    ASSERT_NE(gpSWManager, nullptr);
    SW_Operation entry = nullptr;
    SW_Manager* chain = SW_OpenReadChain(nullptr, memorySource, &entry);
    ASSERT_NE(chain, nullptr);
    MemorySource source;
    source.bytes = rawStream("x");
    SW_Context context{chain, &source};
    uint8_t byte = 0;
    int32_t count = 0;
    EXPECT_EQ(entry(&byte, 1, &count, &context), 1);
    EXPECT_EQ(byte, 'x');
    SW_ReleaseManager(chain);
    // A null argument releases the default manager and resets the global pointer. The chain is a
    // separate object and goes first.
    SW_ReleaseManager(nullptr);
    EXPECT_EQ(gpSWManager, nullptr);
}

}  // namespace
