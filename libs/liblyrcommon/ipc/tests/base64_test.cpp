/*
 * Pins down the base64 form used for binary values, which differs from the common one in its
 * padding and line feeds. The local helpers wrap the encoder and decoder so that cases can be
 * written as strings. Later tests feed the decoder odd padding, foreign characters and single
 * characters.
 */
#include "ipc/binary.h"

#include <random>

#include <gtest/gtest.h>

namespace {

std::vector<char> bytes(const std::string& s) {
    return std::vector<char>(s.begin(), s.end());
}

std::string encode(const std::string& s) {
    std::string out;
    ipc::base64Encode(bytes(s), out);
    return out;
}

std::string decode(const std::string& text) {
    const std::vector<char> b = ipc::base64Decode(text);
    return std::string(b.begin(), b.end());
}

TEST(Base64, EncodesShortInputsWithOneClosingEquals) {
    // One "=" closes the text whatever the input length, even after the full group of "abc", which
    // needs no padding.
    const std::pair<const char*, const char*> cases[] = {
        {"", "="}, {"a", "YQ="}, {"ab", "YWI="}, {"abc", "YWJj="}, {"abcd", "YWJjZA="},
    };
    for (const auto& c : cases) EXPECT_EQ(encode(c.first), c.second) << c.first;
}

TEST(Base64, AppendsToTheOutput) {
    std::string out = "x";
    ipc::base64Encode(bytes("abc"), out);
    EXPECT_EQ(out, "xYWJj=");
}

TEST(Base64, LineFeedFollowsEverySixtyCharactersOfFullGroups) {
    // 45 bytes make 15 groups, so 60 characters, then the line feed and the "=": 62 in all.
    const std::string t45 = encode(std::string(45, 'x'));
    ASSERT_EQ(t45.size(), 62u);
    EXPECT_EQ(t45.substr(60), "\n=");

    const std::string t46 = encode(std::string(46, 'x'));
    EXPECT_EQ(t46.find('\n'), 60u);
    EXPECT_EQ(t46.substr(61), "eA=");

    const std::string t90 = encode(std::string(90, 'x'));
    // 120 characters, two line feeds and the closing "=".
    EXPECT_EQ(t90.size(), 123u);
    EXPECT_EQ(t90[60], '\n');
    EXPECT_EQ(t90.substr(121), "\n=");
}

TEST(Base64, DecodesWhatItEncodes) {
    // The fixed seed makes every run test the same bytes.
    std::mt19937 rng(7);
    for (size_t n : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 200u, 1000u}) {
        std::string in(n, '\0');
        for (char& c : in) c = static_cast<char>(rng());
        EXPECT_EQ(decode(encode(in)), in) << n;
    }
}

TEST(Base64, AcceptsPaddingOfEitherForm) {
    for (const char* text : {"YQ", "YQ=", "YQ=="}) EXPECT_EQ(decode(text), "a") << text;
    EXPECT_EQ(decode("YWI="), "ab");
    EXPECT_EQ(decode("YWJjZA=="), "abcd");
    // A lone character carries six bits, too few for a byte.
    EXPECT_EQ(decode("Y"), "");
}

TEST(Base64, IgnoresEverythingAfterTheFirstEquals) {
    // The first text ends in "=", so the second is never decoded.
    EXPECT_EQ(decode(encode("first") + encode("second")), "first");
}

TEST(Base64, SkipsCharactersOutsideTheAlphabet) {
    // Bytes above 0x7f are negative where char is signed, so a decoder must not index a table with
    // them unconverted.
    EXPECT_EQ(decode("Y\x80W-J_\xffj \t\r\n"), "abc");
    EXPECT_EQ(decode("{|}~YWJj"), "abc");
}

TEST(Base64, BuilderStreamsOneCharacterAtATime) {
    std::vector<char> out;
    std::unique_ptr<ipc::Binary::Builder> builder(ipc::Binary::Builder::create(out));
    for (char c : std::string("YWJjZA")) builder->put(c);
    // "YWJj" is a full group and is out at once; the byte in "ZA" appears only with finish().
    EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
    builder->finish();
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcd");
}

}  // namespace
