/*
 * These tests pin the library's SHA-1 to two outside references, the system's sha1sum tool and the
 * known digest of "abc", then hold its one-call and step-by-step forms to the same result.
 * Sign_update does the whole job in one call, while the stepped form needs Sign_sha1_start, then
 * feeds, then Sign_sha1_finish, in that order. Both leave their result in the digest bytes of
 * SignSha1, which the helpers here turn into text for comparison.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "sign/sign.h"
#include "signed_files.h"
#include "testsupport/tempdir.h"

namespace {

using signtest::Bytes;

// The digest as sha1sum prints it: each state word most significant byte first.
std::string standardHex(const SignSha1& sha) {
    std::string hex;
    // Two hex digits and the terminating NUL that snprintf writes.
    char buf[3];
    for (int word = 0; word < 5; ++word)
        for (int byte = 3; byte >= 0; --byte) {
            std::snprintf(buf, sizeof(buf), "%02x", sha.digest[4 * word + byte]);
            hex += buf;
        }
    return hex;
}

std::string sha1sumOf(const std::string& path) {
    std::string command = "sha1sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char line[128] = {0};
    // The line buffer is zeroed, so taking 40 characters stays within it even when the tool prints
    // less. A failed run gives an empty or wrong string, which can't equal a 40-digit digest.
    std::string hex = std::fgets(line, sizeof(line), pipe) != nullptr ? std::string(line, 40) : "";
    pclose(pipe);
    return hex;
}

TEST(SignSha1, AgreesWithSha1sum) {
    testsupport::TempDir dir;
    // Sizes sit around the padding limits: 55 bytes plus the 0x80 byte and the 8-byte length fill
    // exactly one 64-byte block, 56 need a second one, and 119 is 64 + 55.
    for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 0x7000u, 0x7001u, 100000u}) {
        Bytes data = signtest::patternData(size, uint32_t(size));
        std::string path = dir.file("data" + std::to_string(size));
        testsupport::writeFile(path, signtest::asString(data));
        SignSha1 sha;
        // An empty vector may return a null data(), so size 0 passes a valid pointer instead.
        ASSERT_EQ(Sign_update(&sha, data.empty() ? "" : static_cast<const void*>(data.data()), int32_t(data.size())), 0);
        EXPECT_EQ(standardHex(sha), sha1sumOf(path)) << "size " << size;
    }
}

TEST(SignSha1, FinishWritesEachWordLeastSignificantByteFirst) {
    SignSha1 sha;
    ASSERT_EQ(Sign_update(&sha, "abc", 3), 0);
    // SHA-1("abc") = a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d
    const uint8_t expected[20] = {0x36, 0x3e, 0x99, 0xa9, 0x6a, 0x81, 0x06, 0x47, 0x71, 0x25,
                                  0x3e, 0xba, 0x6c, 0xc2, 0x50, 0x78, 0x9d, 0xd8, 0xd0, 0x9c};
    EXPECT_EQ(Bytes(sha.digest, sha.digest + 20), Bytes(expected, expected + 20));
    EXPECT_EQ(sha.state[0], 0xa9993e36u);
}

TEST(SignSha1, FeedingInSmallStepsEqualsOneDigest) {
    Bytes data = signtest::patternData(5000);
    SignSha1 whole, stepwise;
    Sign_update(&whole, data.data(), int32_t(data.size()));
    Sign_sha1_start(&stepwise);
    size_t at = 0;
    // The steps run 1, 4, 13, 40, 24, 73 and so on, always within 1 to 97, so feeds both shorter
    // and longer than a 64-byte block start at varying offsets.
    for (size_t step = 1; at < data.size(); step = step * 3 % 97 + 1) {
        size_t take = std::min(step, data.size() - at);
        ASSERT_EQ(Sign_sha1_feed(&stepwise, data.data() + at, int32_t(take)), 0);
        at += take;
    }
    Sign_sha1_finish(&stepwise);
    EXPECT_EQ(Bytes(whole.digest, whole.digest + 20), Bytes(stepwise.digest, stepwise.digest + 20));
}

TEST(SignSha1, RefusesBadArgumentsAndOversizedFeeds) {
    SignSha1 sha;
    EXPECT_EQ(Sign_update(nullptr, "a", 1), SIGN_BAD_ARGUMENTS);
    EXPECT_EQ(Sign_update(&sha, nullptr, 1), SIGN_BAD_ARGUMENTS);
    EXPECT_EQ(Sign_update(&sha, "a", -1), SIGN_BAD_ARGUMENTS);
    Sign_sha1_start(&sha);
    static uint8_t big[SIGN_SHA1_MAX_FEED + 1];
    // One byte over the limit is refused and exactly the limit is accepted, on the same state and
    // without a new start in between.
    EXPECT_EQ(Sign_sha1_feed(&sha, big, SIGN_SHA1_MAX_FEED + 1), -1);
    EXPECT_EQ(Sign_sha1_feed(&sha, big, SIGN_SHA1_MAX_FEED), 0);
}

}  // namespace
