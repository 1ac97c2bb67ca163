/*
 * Runs the signature check on signed pattern data, in memory and through files, and compares the
 * result codes. The kit appends its 64-byte blocks after the data, so the data length is also the
 * offset of the first block, and the tests aim their damage by it. The signed sample is shared
 * between tests, which change only copies of it.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sign/sign.h"
#include "sign/sign_format.h"
#include "signed_files.h"
#include "testsupport/tempdir.h"

namespace {

using signtest::Bytes;

// An empty key list is passed as null with count 0, because the check refuses a list pointer that
// comes with a count of 0.
int32_t checkBuffer(const Bytes& data, std::vector<const void*> keys = {}, bool builtin = true,
                    bool allKeys = false) {
    return Sign_check_buffer(data.data(), int32_t(data.size()), nullptr, builtin ? 1 : 0,
                             keys.empty() ? nullptr : keys.data(), int32_t(keys.size()), allKeys ? 1 : 0);
}

// Writes the data to a file in a temporary directory of its own and checks it there. The built-in
// key always takes part here.
int32_t checkFile(const Bytes& data, std::vector<const void*> keys = {}, bool allKeys = false) {
    testsupport::TempDir dir;
    std::string path = dir.file("signed.dat");
    testsupport::writeFile(path, signtest::asString(data));
    return Sign_check_file(path.c_str(), 1, keys.empty() ? nullptr : keys.data(), int32_t(keys.size()),
                           allKeys ? 1 : 0);
}

// Signed once, on the first call, and then reused. Callers get a const reference and must copy it
// before damaging anything.
const Bytes& kitSigned() {
    static const Bytes data = signtest::signedBy(signtest::patternData(3000), {&signtest::builtinKey()});
    return data;
}

TEST(SignCheck, KitSignedDataChecksWithTheBuiltInKey) {
    int32_t signedLength = 0;
    EXPECT_EQ(Sign_check_buffer(kitSigned().data(), int32_t(kitSigned().size()), &signedLength, 1, nullptr, 0, 0),
              0);
    // The reported length covers the data alone, without the block that follows it.
    EXPECT_EQ(signedLength, 3000);
    EXPECT_EQ(checkFile(kitSigned()), 0);
}

// The block starts at offset 3000. Damage to the data or to the signature text leaves a block that
// can be found but fails, while damage to the marker, the end tag or the key name leaves no block
// for the key. An appended byte has the same effect, since the last block must end exactly where
// the data ends.
TEST(SignCheck, DamageIsDetected) {
    struct Case {
        const char* what;
        void (*damage)(Bytes&);
        int32_t expected;
    } cases[] = {
        {"flipped data byte", [](Bytes& d) { d[1234] ^= 0x01; }, SIGN_BAD_SIGNATURE},
        {"flipped first byte", [](Bytes& d) { d[0] ^= 0x80; }, SIGN_BAD_SIGNATURE},
        {"flipped signature character", [](Bytes& d) { d[3000 + 30] = d[3000 + 30] == 'A' ? 'B' : 'A'; },
         SIGN_BAD_SIGNATURE},
        {"one byte appended", [](Bytes& d) { d.push_back('\n'); }, SIGN_NO_BLOCK},
        {"end tag missing", [](Bytes& d) { d.resize(d.size() - 2); }, SIGN_NO_BLOCK},
        {"end tag changed", [](Bytes& d) { d.back() = 'x'; }, SIGN_NO_BLOCK},
        {"marker changed", [](Bytes& d) { d[3000] = 'x'; }, SIGN_NO_BLOCK},
        {"key name changed", [](Bytes& d) { d[3000 + 5] ^= 0x20; }, SIGN_NO_BLOCK},
    };
    for (const Case& c : cases) {
        Bytes data = kitSigned();
        c.damage(data);
        EXPECT_EQ(checkBuffer(data), c.expected) << c.what;
        EXPECT_EQ(checkFile(data), c.expected) << c.what;
    }
}

// Only key A has signed the first sample. That is enough in any-key mode, but with all keys
// required the missing blocks of key B and the built-in key decide the result.
TEST(SignCheck, AnyKeyModePassesOnOneGoodKeyAllKeysModeNeedsEvery) {
    Bytes data = signtest::signedBy(signtest::patternData(777), {&signtest::keyA()});
    std::vector<const void*> keys = {signtest::keyA().record.data(), signtest::keyB().record.data()};
    EXPECT_EQ(checkBuffer(data, keys, true, false), 0);
    EXPECT_EQ(checkBuffer(data, keys, true, true), SIGN_NO_BLOCK);
    EXPECT_EQ(checkFile(data, keys, false), 0);
    EXPECT_EQ(checkFile(data, keys, true), SIGN_NO_BLOCK);

    // Signed in another order than the keys are listed, which must not matter.
    Bytes all = signtest::signedBy(signtest::patternData(777),
                                   {&signtest::keyB(), &signtest::builtinKey(), &signtest::keyA()});
    EXPECT_EQ(checkBuffer(all, keys, true, true), 0);
    EXPECT_EQ(checkFile(all, keys, true), 0);
}

// With one byte of data changed, key A has a block that fails and the other keys have none.
// Any-key mode must report the failure, as it says more than a missing block.
TEST(SignCheck, FailedBlockOutranksMissingBlockInAnyKeyMode) {
    Bytes data = signtest::signedBy(signtest::patternData(777), {&signtest::keyA()});
    data[10] ^= 1;
    std::vector<const void*> keys = {signtest::keyA().record.data(), signtest::keyB().record.data()};
    EXPECT_EQ(checkBuffer(data, keys, true, false), SIGN_BAD_SIGNATURE);
    EXPECT_EQ(checkBuffer(data, keys, true, true), SIGN_NO_BLOCK);  // the built-in key has no block
    std::vector<const void*> onlyA = {signtest::keyA().record.data()};
    // Without the built-in key and key B, no block is missing, so all-keys mode reports the failed
    // signature as well.
    EXPECT_EQ(checkBuffer(data, onlyA, false, true), SIGN_BAD_SIGNATURE);
}

TEST(SignCheck, KeyErrorsEndTheCheck) {
    Bytes data = kitSigned();
    Bytes versionTwo = signtest::keyA().record;
    versionTwo[6] = 2;
    // The checksum is made right again, so that the version alone is the reason for the refusal.
    lyrkit::resealKeyRecord(versionTwo);
    EXPECT_EQ(checkBuffer(data, {versionTwo.data()}), SIGN_KEY_VERSION);
    EXPECT_EQ(checkFile(data, {versionTwo.data()}), SIGN_KEY_VERSION);
    Bytes badSum = signtest::keyA().record;
    // Changes the stored checksum itself and does not reseal the record.
    badSum[0] = uint8_t(badSum[0] + 1);
    EXPECT_EQ(checkBuffer(data, {badSum.data()}), SIGN_BAD_KEY);
    // Refused even where the key's turn would never come.
    EXPECT_EQ(checkBuffer(data, {signtest::keyA().record.data(), badSum.data()}), SIGN_BAD_KEY);
}

// One argument is wrong per call: null data, length 0, no key at all, a key list with count 0, a
// null entry in the list and a null path.
TEST(SignCheck, BadArgumentsAreRefused) {
    const Bytes& data = kitSigned();
    const void* nullKey[] = {nullptr};
    const void* keyList[] = {signtest::keyA().record.data()};
    const int32_t n = int32_t(data.size());
    EXPECT_EQ(Sign_check_buffer(nullptr, n, nullptr, 1, nullptr, 0, 0), SIGN_BAD_ARGUMENTS);
    EXPECT_EQ(Sign_check_buffer(data.data(), 0, nullptr, 1, nullptr, 0, 0), SIGN_BAD_ARGUMENTS);
    EXPECT_EQ(Sign_check_buffer(data.data(), n, nullptr, 0, nullptr, 0, 0), SIGN_BAD_ARGUMENTS);
    EXPECT_EQ(Sign_check_buffer(data.data(), n, nullptr, 1, keyList, 0, 0), SIGN_BAD_ARGUMENTS);
    EXPECT_EQ(Sign_check_buffer(data.data(), n, nullptr, 0, nullKey, 1, 0), SIGN_BAD_ARGUMENTS);
    EXPECT_EQ(Sign_check_file(nullptr, 1, nullptr, 0, 0), SIGN_BAD_ARGUMENTS);
    const uint8_t* blocks[4];
    int32_t count = 0, signedLength = 0;
    // On input, count is the room in the blocks array, and 0 is refused.
    EXPECT_EQ(Sign_find_blocks(data.data(), n, blocks, &count, &signedLength), SIGN_BAD_ARGUMENTS);
    // Gives the array valid room, so that the length of 0 is what gets refused next.
    count = 4;
    EXPECT_EQ(Sign_find_blocks(data.data(), 0, blocks, &count, &signedLength), SIGN_BAD_ARGUMENTS);
}

// A failed signature has its own code, but a file without a block and a file that cannot be opened
// share 0x80000000. Only Sign_check_file tells those two apart, as the last line shows.
TEST(SignCheck, FileCodesFoldTheResults) {
    testsupport::TempDir dir;
    std::string good = dir.file("good"), bad = dir.file("bad"), unsignedFile = dir.file("plain");
    testsupport::writeFile(good, signtest::asString(kitSigned()));
    Bytes damaged = kitSigned();
    damaged[5] ^= 1;
    testsupport::writeFile(bad, signtest::asString(damaged));
    testsupport::writeFile(unsignedFile, "just data\n");
    EXPECT_EQ(Sign_check_file_code(good.c_str()), 0u);
    EXPECT_EQ(Sign_check_file_code(bad.c_str()), 0x80000005u);
    EXPECT_EQ(Sign_check_file_code(unsignedFile.c_str()), 0x80000000u);
    EXPECT_EQ(Sign_check_file_code(dir.file("missing").c_str()), 0x80000000u);
    EXPECT_EQ(Sign_check_file(dir.file("missing").c_str(), 1, nullptr, 0, 0), SIGN_CANNOT_OPEN);
}

TEST(SignCheck, BlockAtTheFirstByteIsNeverTaken) {
    // A file that is nothing but a block has no signed data.
    Bytes data = kitSigned();
    // The block itself is intact; only its position at offset 0 rules it out.
    Bytes onlyBlock(data.end() - SIGN_BLOCK_SIZE, data.end());
    EXPECT_EQ(checkBuffer(onlyBlock), SIGN_NO_BLOCK);
    EXPECT_EQ(checkFile(onlyBlock), SIGN_NO_BLOCK);
}

TEST(SignCheck, BufferFormTakesTheBlockNearestTheEnd) {
    const uint8_t* blocks[SIGN_MAX_BLOCKS];
    Bytes data = signtest::signedBy(signtest::patternData(100), {&signtest::keyA(), &signtest::keyB()});
    // Goes in as the room in the array and comes back as the number of blocks found.
    int32_t count = SIGN_MAX_BLOCKS, signedLength = 0;
    ASSERT_EQ(Sign_find_blocks(data.data(), int32_t(data.size()), blocks, &count, &signedLength), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(signedLength, 100);
    // Blocks are listed from the end backwards: key B's block lies at 100 + 64 = 164 and comes
    // first, key A's at 100 second. The signed length of 100 leaves out both.
    EXPECT_EQ(blocks[0], data.data() + 164);
    EXPECT_EQ(blocks[1], data.data() + 100);
}

TEST(SignVerify, WholeDataDigestIsBoundNotOnlyItsTopBytes) {
    // The signature binds all 160 bits of the data digest: changing only the
    // low byte of one digest word must fail the check.
    Bytes data = signtest::patternData(200);
    SignSha1 digest;
    Sign_update(&digest, data.data(), int32_t(data.size()));
    lyrkit::SignatureBlock block = lyrkit::signatureBlock(digest, signtest::keyA());
    // The context is filled by hand here, with no block search, so that the digest can be changed
    // between two calls of Sign_verify.
    SignCheckContext context;
    std::memset(&context, 0, sizeof(context));
    ASSERT_EQ(Sign_load_key(&context, signtest::keyA().record.data(), nullptr), 0);
    context.dataDigest = digest;
    uint8_t signature[27];
    // The signature text starts 26 bytes into the block. Its 36 characters of 6 bits make 27
    // bytes: 18 of s, then 9 of e.
    ASSERT_EQ(Sign_decode_text(reinterpret_cast<const char*>(block.data()) + 26, 36, signature, 27), 27);
    std::memcpy(context.s, signature, 18);
    std::memcpy(context.e, signature + 18, 9);
    EXPECT_EQ(Sign_verify(&context), 0);
    // The state word is changed and not the digest bytes, because Sign_verify chains from the
    // state.
    context.dataDigest.state[2] ^= 0x01;
    EXPECT_EQ(Sign_verify(&context), SIGN_VERIFY_FAILED);
}

}  // namespace
