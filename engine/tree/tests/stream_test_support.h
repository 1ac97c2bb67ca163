// Memory sinks and sources for stream chains, and chain helpers for tests.
#ifndef LYR_TREE_TESTS_STREAM_TEST_SUPPORT_H
#define LYR_TREE_TESTS_STREAM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "stream_mixed_data.h"
#include "tree/stream_wrapper.h"

namespace streamtest {

using Bytes = std::vector<uint8_t>;
using streamdata::mixedData;

// The far end of a write chain. memorySink finds it through the end pointer of the context, so it
// has to outlive the last call into the chain.
struct MemorySink {
    Bytes bytes;
    std::vector<int32_t> calls;  // length of every data write
    int ends = 0;                // end notifications received
};

inline int memorySink(void* data, int32_t length, int32_t* count, SW_Context* context) {
    MemorySink* sink = static_cast<MemorySink*>(context->end);
    *count = 0;
    // Null data with length -1 is the end notification, not a write. It must be caught before the
    // insert below, which would otherwise form a range from a null pointer and a negative length.
    if (data == nullptr && length == -1) {
        ++sink->ends;
        return 1;
    }
    const uint8_t* in = static_cast<const uint8_t*>(data);
    sink->bytes.insert(sink->bytes.end(), in, in + length);
    sink->calls.push_back(length);
    *count = length;
    return 1;
}

// The far end of a read chain; pos is the number of bytes already handed out.
struct MemorySource {
    Bytes bytes;
    size_t pos = 0;
};

inline int memorySource(void* data, int32_t length, int32_t* count, SW_Context* context) {
    MemorySource* source = static_cast<MemorySource*>(context->end);
    *count = 0;
    if (data == nullptr || length <= 0) return 1;
    // Delivers what is left, at most length bytes: with 10 bytes, pos 8 and length 4, take is 2.
    // An exhausted source still returns 1 and reports count 0, so the end of data is distinct from
    // a failure.
    size_t take = source->bytes.size() - source->pos;
    if (take > size_t(length)) take = size_t(length);
    if (take > 0) std::memcpy(data, source->bytes.data() + source->pos, take);
    source->pos += take;
    *count = int32_t(take);
    return 1;
}

// Installs malloc and free as the library's hooks for every test.
class StreamTest : public ::testing::Test {
protected:
    // The hooks are set before a test body can create a manager, and a fatal failure here keeps
    // the body from running.
    void SetUp() override { ASSERT_EQ(SW_SetMemoryFunctions(std::malloc, std::free), 1); }
    // Drops the default manager if a test created one, so the next test starts without it.
    void TearDown() override { SW_ReleaseManager(nullptr); }
};

enum Layer { kEncrypter, kCrc, kPacker, kRawData };

inline void registerWriters(SW_Manager* manager, const std::vector<Layer>& layers) {
    // Registers in list order, outermost layer first. ASSERT_EQ returns from the enclosing
    // function, which works only in a function returning void; this is why the loop is not written
    // inside writeStream.
    for (Layer layer : layers) {
        int ok = layer == kEncrypter ? SW_RegisterEncrypterWriter(manager)
                 : layer == kCrc     ? SW_RegisterCrcCheckerWriter(manager)
                 : layer == kPacker  ? SW_RegisterPackerWriter(manager)
                                     : SW_RegisterRawDataWriter(manager);
        ASSERT_EQ(ok, 1);
    }
}

// The layers of a memory image, outermost first.
const std::vector<Layer> kImageLayers = {kEncrypter, kCrc, kPacker};

// Writes data through writers of the given layers in pieces whose sizes the
// cutter chooses, then the end notification; returns the stream.
inline Bytes writeStream(const Bytes& data, const std::vector<Layer>& layers,
                         const std::function<size_t(size_t done)>& cutter) {
    SW_Manager* manager = SW_CreateManager();
    EXPECT_NE(manager, nullptr);
    registerWriters(manager, layers);
    SW_Operation entry = nullptr;
    SW_Manager* chain = SW_OpenWriteChain(manager, memorySink, &entry);
    EXPECT_NE(chain, nullptr);
    MemorySink sink;
    SW_Context context{chain, &sink};
    size_t done = 0;
    while (done < data.size()) {
        // The cutter must return at least 1, as a piece of 0 bytes would keep the loop from
        // advancing. The last piece is clamped: 10 bytes with a cutter of 4 go out as 4, 4 and 2.
        // The const_cast is there because reads and writes share one operation type with a mutable
        // pointer.
        size_t piece = std::min(cutter(done), data.size() - done);
        int32_t count = 0;
        EXPECT_EQ(entry(const_cast<uint8_t*>(data.data() + done), int32_t(piece), &count, &context), 1);
        EXPECT_EQ(count, int32_t(piece));
        done += piece;
    }
    int32_t count = 0;
    // Sent after all data, and also when data is empty. The sink must see it exactly once, however
    // many layers pass it on.
    EXPECT_EQ(entry(nullptr, -1, &count, &context), 1);
    EXPECT_EQ(sink.ends, 1);
    SW_ReleaseManager(chain);
    SW_ReleaseManager(manager);
    return sink.bytes;
}

inline Bytes writeStream(const Bytes& data, const std::vector<Layer>& layers = kImageLayers) {
    // One piece for the whole input. Empty data skips the write loop, so this cutter does no harm
    // by returning 0.
    return writeStream(data, layers, [&](size_t) { return data.size(); });
}

// After a failure data still holds what earlier reads delivered.
struct ReadResult {
    bool ok = false;
    Bytes data;
};

// Reads the stream through a chain of every reader, requests sized by the
// cutter, until a read delivers nothing or fails.
inline ReadResult readStream(const Bytes& stream, const std::function<size_t(size_t done)>& cutter,
                             bool allReaders = true) {
    SW_Manager* manager = SW_CreateManager();
    EXPECT_NE(manager, nullptr);
    // No raw reader is registered in either case: SW_OpenReadChain supplies one, so a manager
    // without registrations still reads raw streams.
    if (allReaders) {
        EXPECT_EQ(SW_RegisterCrcCheckerReader(manager), 1);
        EXPECT_EQ(SW_RegisterEncrypterReader(manager), 1);
        EXPECT_EQ(SW_RegisterPackerReader(manager), 1);
    }
    SW_Operation entry = nullptr;
    SW_Manager* chain = SW_OpenReadChain(manager, memorySource, &entry);
    EXPECT_NE(chain, nullptr);
    MemorySource source;
    source.bytes = stream;
    SW_Context context{chain, &source};
    ReadResult result;
    result.ok = true;
    for (;;) {
        // The cutter is told how many bytes have arrived so far. It should return at least 1,
        // since an empty request would look like the end of the stream.
        size_t want = cutter(result.data.size());
        Bytes piece(want);
        int32_t count = 0;
        // The result is tested before count, so bytes from a failed read are not added. Success
        // with count 0 is the normal end.
        if (!entry(piece.data(), int32_t(want), &count, &context)) {
            result.ok = false;
            break;
        }
        if (count == 0) break;
        result.data.insert(result.data.end(), piece.begin(), piece.begin() + count);
    }
    SW_ReleaseManager(chain);
    SW_ReleaseManager(manager);
    return result;
}

inline ReadResult readStream(const Bytes& stream, size_t readSize = 4096, bool allReaders = true) {
    return readStream(stream, [readSize](size_t) { return readSize; }, allReaders);
}

}  // namespace streamtest

#endif
