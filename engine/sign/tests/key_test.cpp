/*
 * Tests how key records are loaded, in binary and in text form, and how the built-in key is read
 * and replaced. Most refusal tests start from a valid record, change one field and reseal it, so
 * that the checksum does not hide the reason under test. The built-in key is state shared by the
 * whole process, so the test that replaces it has to restore it.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sign/sign.h"
#include "signed_files.h"

namespace {

using signtest::Bytes;

// The context is thrown away; only the result code and the size matter to the callers.
int32_t load(const void* key, int32_t* size = nullptr) {
    SignCheckContext context;
    return Sign_load_key(&context, key, size);
}

// Writes a field least significant byte first into a record that must already be long enough. The
// tests use it for the size at offset 4, the version at 6 and the id length at 10.
void putLE(Bytes& record, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) record[at + size_t(i)] = uint8_t(value >> (8 * i));
}

TEST(SignKey, BuiltInKeyIsTheKitsTestKey) {
    int32_t size = 0;
    // A null buffer with size 0 only asks for the size needed.
    EXPECT_EQ(Sign_get_builtin_key(nullptr, 0, &size), 0);
    EXPECT_EQ(size, 228);
    Bytes record(228);
    // One byte short of the 228 needed.
    EXPECT_EQ(Sign_get_builtin_key(record.data(), 227, &size), SIGN_BUFFER_TOO_SHORT);
    ASSERT_EQ(Sign_get_builtin_key(record.data(), 228, &size), 0);
    EXPECT_EQ(record, signtest::builtinKey().record);
    EXPECT_EQ(load(record.data(), &size), 0);
    EXPECT_EQ(size, 228);
}

// Only the first four characters count: "0001" and "0002" are text forms, and anything else gives
// 0, a binary record included.
TEST(SignKey, FormatIsTheTextTag) {
    EXPECT_EQ(Sign_key_format(nullptr), SIGN_BAD_ARGUMENTS);
    EXPECT_EQ(Sign_key_format("0001abc"), 1);
    EXPECT_EQ(Sign_key_format("0002abc"), 2);
    EXPECT_EQ(Sign_key_format("0003abc"), 0);
    EXPECT_EQ(Sign_key_format("00"), 0);  // stops at the terminator
    EXPECT_EQ(Sign_key_format(""), 0);
    EXPECT_EQ(Sign_key_format(signtest::keyA().record.data()), 0);
}

TEST(SignKey, TextFormsLoadLikeTheBinaryRecord) {
    const lyrkit::SigningKey& key = signtest::keyA();
    std::string text = lyrkit::keyText(key.record);
    SignCheckContext fromText, fromRecord;
    // Both contexts are cleared first because memcmp below compares them whole, including padding
    // and bytes the load does not set.
    std::memset(&fromText, 0, sizeof(fromText));
    std::memset(&fromRecord, 0, sizeof(fromRecord));
    ASSERT_EQ(Sign_load_key(&fromText, text.c_str(), nullptr), 0);
    ASSERT_EQ(Sign_load_key(&fromRecord, key.record.data(), nullptr), 0);
    EXPECT_EQ(std::memcmp(&fromText, &fromRecord, sizeof(fromText)), 0);
    EXPECT_STREQ(fromText.id, key.id.c_str());
    // Turns the tag "0001" into "0002", which must load as well.
    text[3] = '2';
    EXPECT_EQ(load(text.c_str()), 0);
}

// A valid record, changed by `edit`, then resealed unless told otherwise.
int32_t loadEdited(void (*edit)(Bytes&), bool reseal = true) {
    Bytes record = signtest::keyA().record;
    edit(record);
    if (reseal) lyrkit::resealKeyRecord(record);
    // Padded after the resealing, so that the checksum is unaffected and a size field larger than
    // the record still points to memory the vector owns.
    record.resize(std::max<size_t>(record.size(), SIGN_KEY_MAX_SIZE), 0);
    return load(record.data());
}

// The sizes and id lengths are out of range, with 397 just one above the largest record. The last
// case claims an id of 100 bytes in a record of 40. Versions 0 and 1 must both load.
TEST(SignKey, DamagedRecordsAreRefused) {
    struct Case {
        const char* what;
        void (*edit)(Bytes&);
        bool reseal;
        int32_t expected;
    } cases[] = {
        {"version 2", [](Bytes& r) { putLE(r, 6, 2, 4); }, true, SIGN_KEY_VERSION},
        {"version 1", [](Bytes& r) { putLE(r, 6, 1, 4); }, true, 0},
        {"version 0", [](Bytes& r) { putLE(r, 6, 0, 4); }, true, 0},
        {"checksum off by one", [](Bytes& r) { r[0] = uint8_t(r[0] + 1); }, false, SIGN_BAD_KEY},
        {"size 34", [](Bytes& r) { putLE(r, 4, 34, 2); }, true, SIGN_BAD_KEY},
        {"size 397", [](Bytes& r) { r.resize(397, 0); putLE(r, 4, 397, 2); }, true, SIGN_BAD_KEY},
        {"id length 22", [](Bytes& r) { putLE(r, 10, 22, 2); }, true, SIGN_BAD_KEY},
        {"id length 129", [](Bytes& r) { putLE(r, 10, 129, 2); }, true, SIGN_BAD_KEY},
        {"id beyond the record",
         [](Bytes& r) { r.resize(40); putLE(r, 4, 40, 2); putLE(r, 10, 100, 2); }, true, SIGN_BAD_KEY},
    };
    for (const Case& c : cases) EXPECT_EQ(loadEdited(c.edit, c.reseal), c.expected) << c.what;
}

TEST(SignKey, TextDecodingToMoreThanTheLargestRecordIsRefused) {
    // One byte above the limit of 396; as text it takes 530 characters after the tag.
    Bytes big(397, 0x41);
    std::string text = lyrkit::keyText(big);
    EXPECT_EQ(load(text.c_str()), SIGN_BAD_KEY);
    std::string longest = "0001" + std::string(528, '0');  // exactly 396 bytes, all zero: bad size
    EXPECT_EQ(load(longest.c_str()), SIGN_BAD_KEY);
    // Two characters hold 12 bits and decode to a single byte, far too short for a record.
    std::string shortText = "0001AB";
    EXPECT_EQ(load(shortText.c_str()), SIGN_BAD_KEY);
}

// The same data, signed by key A alone, is checked at each stage: no block with the original key,
// success once key A is installed, and no block again after the reset.
TEST(SignKey, InstallationKeyReplacesTheBuiltInKeyUntilReset) {
    const lyrkit::SigningKey& key = signtest::keyA();
    Bytes data = signtest::signedBy(signtest::patternData(500), {&key});
    EXPECT_EQ(Sign_check_buffer(data.data(), int32_t(data.size()), nullptr, 1, nullptr, 0, 0), SIGN_NO_BLOCK);
    std::string text = lyrkit::keyText(key.record);
    ASSERT_EQ(Sign_set_builtin_key(text.c_str()), 0);
    int32_t size = 0;
    Sign_get_builtin_key(nullptr, 0, &size);
    EXPECT_EQ(size, int32_t(key.record.size()));
    EXPECT_EQ(Sign_check_buffer(data.data(), int32_t(data.size()), nullptr, 1, nullptr, 0, 0), 0);
    EXPECT_EQ(Sign_set_builtin_key("0001AB"), SIGN_BAD_KEY);  // refused, the key stays
    EXPECT_EQ(Sign_check_buffer(data.data(), int32_t(data.size()), nullptr, 1, nullptr, 0, 0), 0);
    // Null brings the original key back. Later tests in this process depend on it.
    ASSERT_EQ(Sign_set_builtin_key(nullptr), 0);
    EXPECT_EQ(Sign_check_buffer(data.data(), int32_t(data.size()), nullptr, 1, nullptr, 0, 0), SIGN_NO_BLOCK);
}

}  // namespace
