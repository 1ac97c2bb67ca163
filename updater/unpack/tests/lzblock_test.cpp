// Block LZ: the exact byte vectors, round trips, the windowed compressor
// against a whole-input reference parse, and the decompressor's bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "unpack/lzblock.h"
#include "unpackfixtures.h"

namespace {

using VXUPD::Bytes;

Bytes pack(const Bytes& data) {
    Bytes out{0xAA};  // appended after what the vector holds
    const int count = VXUPD::lzCompressBlock(data.data(), out, data.size());
    EXPECT_EQ(out[0], 0xAA);
    out.erase(out.begin());
    EXPECT_EQ(count, int(out.size()));
    return out;
}

// Decodes from exact-size heap copies so that the sanitizer build sees any
// access outside the input or the output.
int unpackInto(const Bytes& stream, size_t capacity, Bytes* produced = nullptr) {
    std::unique_ptr<unsigned char[]> in(new unsigned char[stream.size() ? stream.size() : 1]);
    std::copy(stream.begin(), stream.end(), in.get());
    std::unique_ptr<unsigned char[]> out(new unsigned char[capacity ? capacity : 1]);
    const int count = VXUPD::lzDecompressBlock(in.get(), stream.size(), out.get(), capacity);
    if (produced && count >= 0) produced->assign(out.get(), out.get() + count);
    return count;
}

// The greedy parse over the whole input, written plainly from the format's
// rules, without windows or fixed tables.
Bytes referencePack(const Bytes& in) {
    Bytes out;
    unsigned word = 0, bits = 0;
    Bytes data;
    auto flush = [&](unsigned value) {
        out.push_back(value & 0xFF);
        out.push_back(value >> 8);
        out.insert(out.end(), data.begin(), data.end());
        data.clear();
        word = bits = 0;
    };
    auto flag = [&](unsigned bit) {
        word = (word >> 1) | (bit << 15);
        if (++bits == 16) flush(word);
    };
    const size_t n = in.size();
    std::vector<long> head(256, -1), link(n, -1);
    auto enter = [&](size_t p) {
        link[p] = head[in[p]];
        head[in[p]] = long(p);
    };
    if (n) {
        flag(1);
        data.push_back(in[0]);
        enter(0);
    }
    for (size_t p = 1; p < n; ++p) {
        enter(p);
        const size_t m = std::min<size_t>(n - p, 256);
        const long oldest = p > 8192 ? long(p - 8192) : 0;
        size_t best = 0, distance = 0;
        for (long c = link[p]; c >= 0 && c >= oldest; c = link[c]) {
            size_t length = 1;
            while (length < m && in[c + length] == in[p + length]) ++length;
            if (length > best) {
                best = length;
                distance = p - c;
            }
            if (length >= m) break;
        }
        if (distance > 255 ? best <= 2 : best <= 1) {
            flag(1);
            data.push_back(in[p]);
            continue;
        }
        flag(0);
        for (size_t k = 1; k < best; ++k) enter(p + k);
        p += best - 1;
        if (best <= 5 && distance <= 255) {
            flag(0);
            flag((best - 2) >> 1);
            flag((best - 2) & 1);
            data.push_back(static_cast<unsigned char>(256 - distance));
        } else {
            const unsigned f = unsigned(8192 - distance);
            flag(1);
            data.push_back(f & 0xFF);
            if (best <= 9) {
                data.push_back(static_cast<unsigned char>(((f >> 8) << 3) | (best - 2)));
            } else {
                data.push_back(static_cast<unsigned char>((f >> 8) << 3));
                data.push_back(static_cast<unsigned char>(best - 1));
            }
        }
    }
    flag(0);
    flag(1);
    data.insert(data.end(), {0xFF, 0x00, 0x00});
    flush(bits ? word >> (16 - bits) : 0);
    return out;
}

Bytes repetitive(size_t length, uint32_t seed) {
    // Phrases of random length repeated at random distances, up to beyond the window.
    const Bytes noise = updkit::randomBytes(length + 1, seed);
    Bytes out;
    size_t k = 0;
    while (out.size() < length) {
        const unsigned low = noise[k++ % noise.size()];
        const unsigned r = low | unsigned(noise[k++ % noise.size()]) << 8;
        if (out.size() > 16 && (r & 3)) {
            const size_t distance = 1 + (r >> 2) % std::min<size_t>(out.size(), (r & 1) ? 300 : 12000);
            const size_t run = 1 + noise[k++ % noise.size()] % ((r & 2) ? 8 : 300);
            for (size_t i = 0; i < run && out.size() < length; ++i) out.push_back(out[out.size() - distance]);
        } else {
            out.push_back(static_cast<unsigned char>(r));
        }
    }
    return out;
}

}  // namespace

TEST(UpdLzBlock, ExactStreamsOfTheFormat) {
    Bytes distinct;
    for (int i = 0; i < 16; ++i) distinct.push_back(static_cast<unsigned char>(0x30 + i));
    Bytes distinctStream{0xFF, 0xFF};
    distinctStream.insert(distinctStream.end(), distinct.begin(), distinct.begin() + 15);
    distinctStream.insert(distinctStream.end(), {0x02, 0x00, 0x3F, 0xFF, 0x00, 0x00});

    struct Case {
        const char* name;
        Bytes input;
        Bytes stream;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {0x02, 0x00, 0xFF, 0x00, 0x00}},
        {"one byte", {0x41}, {0x05, 0x00, 0x41, 0xFF, 0x00, 0x00}},
        {"sixteen distinct", distinct, distinctStream},
        {"300 equal", Bytes(300, 0x62), {0x55, 0x00, 0x62, 0xFF, 0xF8, 0xFF, 0xFF, 0xF8, 0x2A, 0xFF, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pack(c.input), c.stream) << c.name;
        EXPECT_EQ(referencePack(c.input), c.stream) << c.name;
        Bytes back;
        EXPECT_EQ(unpackInto(c.stream, c.input.size(), &back), int(c.input.size())) << c.name;
        EXPECT_EQ(back, c.input) << c.name;
    }
}

TEST(UpdLzBlock, MatchKindsByLengthAndDistance) {
    // A repeat placed at a distance after filler that never repeats a pair of bytes.
    auto withRepeat = [](size_t distance, size_t length) {
        Bytes in;
        for (size_t i = 0; i < distance; ++i) in.push_back(static_cast<unsigned char>(i < 256 ? i : 3 * i));
        for (size_t i = 0; i < length; ++i) in.push_back(in[i]);
        return in;
    };
    // 2 bytes at distance 300: two literals, so 302 literal flags and nothing else.
    Bytes far = pack(withRepeat(300, 2));
    Bytes back;
    ASSERT_EQ(unpackInto(far, 302, &back), 302);
    // 302 literals + end token: 19 full groups of 16 flags (304 bits) hold 302 + 2 flags.
    EXPECT_EQ(far.size(), 302u + 19 * 2 + 2 + 3);

    // 2 bytes at distance 200: a short match, byte 256 - 200 = 0x38, flags 0 0 0 0.
    Bytes near = pack(withRepeat(200, 2));
    EXPECT_EQ(near.size(), 200u + 13 * 2 + 1 + 3);
    ASSERT_EQ(unpackInto(near, 202, &back), 202);
    EXPECT_EQ(back, withRepeat(200, 2));
    EXPECT_EQ(near[near.size() - 4], 0x38);

    // 6 bytes at distance 200: a long match with length code 4: F = 7992 = 0x1F38.
    Bytes longer = pack(withRepeat(200, 6));
    ASSERT_GE(longer.size(), 5u);
    EXPECT_EQ(longer[longer.size() - 5], 0x38);
    EXPECT_EQ(longer[longer.size() - 4], (0x1F << 3) | 4);
    ASSERT_EQ(unpackInto(longer, 206, &back), 206);
    EXPECT_EQ(back, withRepeat(200, 6));
}

TEST(UpdLzBlock, RoundTripsAndEqualsTheWholeInputParse) {
    const std::vector<size_t> sizes = {0, 1, 2, 255, 256, 257, 8191, 8192, 8193, 16384, 16385, 17664, 17665,
                                       24577, 40000, 100000, 300000};
    uint32_t seed = 11;
    for (size_t size : sizes) {
        for (const Bytes& in : {updkit::randomBytes(size, seed), repetitive(size, seed + 1),
                                updkit::baseLikeBytes(size, seed + 2), Bytes(size, 7)}) {
            const Bytes stream = pack(in);
            ASSERT_EQ(stream, referencePack(in)) << size;
            Bytes back;
            ASSERT_EQ(unpackInto(stream, in.size(), &back), int(in.size())) << size;
            ASSERT_EQ(back, in) << size;
        }
        seed += 3;
    }
}

TEST(UpdLzBlock, NoOperationTokenIsSkipped) {
    // literal 'a', no-op (0 1, x y with y & 7 = 0, B2 = 1), literal 'b', end: flags 1 0 1 1 0 1
    const Bytes stream{0x2D, 0x00, 'a', 0x12, 0x08, 0x01, 'b', 0xFF, 0x00, 0x00};
    Bytes back;
    EXPECT_EQ(unpackInto(stream, 2, &back), 2);
    EXPECT_EQ(back, (Bytes{'a', 'b'}));
}

TEST(UpdLzBlock, BrokenStreamsStayInsideTheirBuffers) {
    const Bytes in = repetitive(20000, 99);
    const Bytes stream = pack(in);
    // Every cut of a valid stream lacks its end token.
    for (size_t cut = 0; cut < stream.size(); cut += (cut < 64 || stream.size() - cut < 64) ? 1 : 97)
        EXPECT_EQ(unpackInto(Bytes(stream.begin(), stream.begin() + cut), in.size()), -1) << cut;
    // Room for one byte less than the stream produces, or none.
    EXPECT_EQ(unpackInto(stream, in.size() - 1), -1);
    EXPECT_EQ(unpackInto(pack(Bytes(300, 1)), 299), -1);
    EXPECT_EQ(unpackInto(pack(Bytes{5}), 0), -1);
    // Distances before the start of the output: a short match first, a long one after one byte.
    EXPECT_EQ(unpackInto({0x20, 0x00, 0xFF, 0xFF, 0x00, 0x00}, 100), -1);
    EXPECT_EQ(unpackInto({0x15, 0x00, 'x', 0xFE, 0xF9, 0xFF, 0x00, 0x00}, 100), -1);
    // ... but a distance of exactly the bytes produced is fine: 'x' then 3 more.
    Bytes back;
    EXPECT_EQ(unpackInto({0x15, 0x00, 'x', 0xFF, 0xF9, 0xFF, 0x00, 0x00}, 100, &back), 4);
    EXPECT_EQ(back, (Bytes{'x', 'x', 'x', 'x'}));
}
