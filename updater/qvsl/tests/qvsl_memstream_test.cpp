/*
 * Reads memory streams through QVSL_LoadFromMemoryCallBack, either from one full buffer or from
 * chunks that a callback supplies. feed plays the callback from the script in a Chunks, and
 * readAll drains a stream in fixed steps until a read gives 0 bytes or fails. The tests compare
 * the joined output for steps smaller and larger than the chunk memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvsl.h"

namespace {

struct Chunks {
    std::vector<std::string> pieces;
    size_t next = 0;
    int failAt = -1;
    int claim = -1;  // a chunk size to claim instead of the real one
};

int feed(void* context, void* buffer, uint32_t capacity, int phase) {
    Chunks& c = *static_cast<Chunks*>(context);
    if (phase != QVSL_PHASE_READ) return 0;
    if (int(c.next) == c.failAt) return -1;
    if (c.next >= c.pieces.size()) return 0;
    const std::string& piece = c.pieces[c.next++];
    // A piece longer than capacity would lose its tail, since next has already moved on; the tests
    // keep pieces within 8 bytes.
    size_t n = piece.size() < capacity ? piece.size() : capacity;
    std::memcpy(buffer, piece.data(), n);
    return c.claim >= 0 ? c.claim : int(n);
}

std::string readAll(QVSL_MemoryStream& stream, int32_t step, int* failed = nullptr) {
    SW_Context context{nullptr, &stream};
    std::string out;
    // The bytes past step are a guard: a read that writes beyond its limit changes the '#' checked
    // below.
    std::vector<char> buffer(size_t(step) + 8, '#');
    for (;;) {
        int32_t got = -5;
        int ok = QVSL_LoadFromMemoryCallBack(buffer.data(), step, &got, &context);
        if (!ok) {
            if (failed) *failed = 1;
            break;
        }
        EXPECT_LE(got, step);
        EXPECT_EQ(buffer[size_t(step)], '#');
        out.append(buffer.data(), size_t(got));
        if (got == 0) break;
    }
    return out;
}

}  // namespace

TEST(QvslMemoryStream, PlainBufferInAnyStep) {
    std::string data = "registry image bytes, 0123456789";
    for (int32_t step : {1, 3, 7, 64}) {
        QVSL_MemoryStream s{reinterpret_cast<uint8_t*>(&data[0]), uint32_t(data.size()), uint32_t(data.size()),
                            nullptr, nullptr, 0};
        EXPECT_EQ(readAll(s, step), data) << step;
    }
}

TEST(QvslMemoryStream, ChunksFromTheCallback) {
    std::vector<uint8_t> memory(8);
    for (int32_t step : {1, 5, 8, 100}) {
        Chunks chunks{{"abcdefgh", "ijk", "lmnopqrs", "t"}};
        QVSL_MemoryStream s{memory.data(), 8, 0, feed, &chunks, 0};
        EXPECT_EQ(readAll(s, step), "abcdefghijklmnopqrst") << step;
    }
}

TEST(QvslMemoryStream, CallbackFailureAndOversizedClaims) {
    std::vector<uint8_t> memory(8);
    Chunks failing{{"abcdefgh", "ijk"}};
    failing.failAt = 1;
    QVSL_MemoryStream s{memory.data(), 8, 0, feed, &failing, 0};
    int failed = 0;
    // The first read gives "abcde". The second has just "fgh" left, needs another chunk and fails,
    // so those three bytes are not handed out.
    EXPECT_EQ(readAll(s, 5, &failed), "abcde");
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(s.available, 0u);

    Chunks lying{{"abc"}};
    lying.claim = 9;  // more than the chunk memory holds
    QVSL_MemoryStream t{memory.data(), 8, 0, feed, &lying, 0};
    failed = 0;
    readAll(t, 4, &failed);
    EXPECT_EQ(failed, 1);
}

TEST(QvslMemoryStream, NullBufferOnlyClearsTheCount) {
    // No buffer in the stream means an empty source: success with a count of 0. A missing context
    // or a negative size is a failure.
    QVSL_MemoryStream s{nullptr, 0, 0, nullptr, nullptr, 0};
    SW_Context context{nullptr, &s};
    int32_t got = 99;
    EXPECT_EQ(QVSL_LoadFromMemoryCallBack(nullptr, 10, &got, &context), 1);
    EXPECT_EQ(got, 0);
    char b[4];
    EXPECT_EQ(QVSL_LoadFromMemoryCallBack(b, 4, &got, nullptr), 0);
    EXPECT_EQ(QVSL_LoadFromMemoryCallBack(b, -1, &got, &context), 0);
}
