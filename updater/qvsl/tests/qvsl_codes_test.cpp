/*
 * Checks the result texts and the signature text coding. The first two tests compare whole
 * messages, for the listed codes and for codes outside the list. The other three turn bytes into
 * six-bit characters and, in two of them, back again, so 66 bytes (528 bits) become 88 characters.
 * The tests share no state and need no library instance.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "qvsl.h"
#include "qvsl_signature_format.h"
#include "qvsl_text.h"

using VXUPD::qvslResultText;

TEST(QvslCodes, EveryListedCodeHasItsText) {
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0xe9ba5770, "success"}, {0xd10cc37a, "not initialized"}, {0x04529da3, "Object is not initialized"},
        {0x08cd9bac, "Signature is not found"}, {0x14064f2a, "Failed to open file"},
        {0x2a592774, "Invalid registry file version"}, {0x2ba71ba6, "Object is not equal"},
        {0x308015e7, "Failed to write registry file"}, {0x38f3542d, "Signature is not valid"},
        {0x3d0507bd, "Failed to open registry file"}, {0x408b1c02, "Key is not found"},
        {0x4ef35e4d, "Invalid registry file object type"}, {0x504de1b9, "Size is invalid"},
        {0x5aaeeae0, "Invalid parameter"}, {0x5b118908, "Failed to create signature"},
        {0x68b0acf0, "Failed to create registry file"}, {0x6eb9a4a4, "Data processing error"},
        {0x7051b0ac, "Object has not been checked yet"}, {0x7d11f7e2, "Failed to calculate object hash"},
        {0x8f995ffd, "Registry is not found"}, {0x96bdea9f, "Callback read error"},
        {0x9cef5380, "Hash is not found"}, {0x9f1e269c, "Unknown error"}, {0xa0f61271, "Crypto library error"},
        {0xa200485b, "Object is not found"}, {0xc2fef413, "Invalid registry file"},
        {0xc58506ed, "Error while processing object list"}, {0xc9098782, "More then one key"},
        {0xdab8d467, "Failed to write registry to memory"}, {0xddee3e3d, "Property is not found"},
        {0xde3346ac, "Another signature is found"}, {0xdeabf3f6, "Invalid buffer"},
        {0xdec30ebe, "Another base registry found"}, {0xe75abf28, "Invalid object type"},
        {0xeb529c3d, "Registry set is not initialized"}, {0xfd6eb8be, "Can not read registry file"},
    };
    // Guards the table itself: a row dropped by mistake would otherwise just go untested.
    EXPECT_EQ(sizeof cases / sizeof cases[0], 36u);
    for (const Case& c : cases) EXPECT_EQ(qvslResultText(c.code), c.text) << std::hex << c.code;
}

TEST(QvslCodes, OtherCodesAreUnknownUnsigned) {
    EXPECT_EQ(qvslResultText(0xFFFFFFFFu), "Unknown Qvsl code 4294967295");
    EXPECT_EQ(qvslResultText(0), "Unknown Qvsl code 0");
    // A named code without a text of its own falls through to the number. It lies above
    // 2147483647, so a signed conversion would print it as negative.
    EXPECT_EQ(qvslResultText(QVSL_ALREADY_IN_SET), "Unknown Qvsl code 4033413573");
}

TEST(QvslSignatureText, RoundTripOfABlockPayload) {
    uint8_t payload[VXUPD::qvsl::kDecodedSize];
    // The cast wraps at 256, so i = 7 gives 270 - 256 = 14. As 37 is odd, the 66 bytes all differ,
    // and a swapped or repeated byte shows up in the comparison.
    for (size_t i = 0; i < sizeof payload; ++i) payload[i] = uint8_t(i * 37 + 11);
    char text[VXUPD::qvsl::kTextSize + 1] = {};
    ASSERT_EQ(encodeSignatureText(payload, sizeof payload, text, VXUPD::qvsl::kTextSize), 88u);
    for (char c : std::string(text, 88)) EXPECT_NE(std::strchr(VXUPD::qvsl::kSignatureAlphabet, c), nullptr);
    uint8_t back[66] = {};
    EXPECT_EQ(decodeSignatureText(text, 88, back, sizeof back), 66u);
    EXPECT_EQ(std::memcmp(back, payload, 66), 0);
    // Too little room writes nothing.
    EXPECT_EQ(encodeSignatureText(payload, sizeof payload, text, 87), 0u);
}

// The bit order shows in the first byte: taken from the high end, 0x41 would start with 010000,
// character 16 instead of 1. The second half puts a character outside the alphabet at position 20
// and expects the bytes before it to be kept.
TEST(QvslSignatureText, LeastSignificantBitsFirstAndStopAtForeignCharacter) {
    const uint8_t one[1] = {0x41};  // 000001 then 01 -> characters 1 and 1
    char text[2];
    ASSERT_EQ(encodeSignatureText(one, 1, text, 2), 2u);
    EXPECT_EQ(text[0], VXUPD::qvsl::kSignatureAlphabet[1]);
    EXPECT_EQ(text[1], VXUPD::qvsl::kSignatureAlphabet[1]);
    uint8_t payload[66];
    for (size_t i = 0; i < sizeof payload; ++i) payload[i] = uint8_t(255 - i);
    char full[88];
    encodeSignatureText(payload, 66, full, 88);
    full[20] = '*';
    uint8_t back[66] = {};
    EXPECT_EQ(decodeSignatureText(full, 88, back, 66), 15u);  // 20 characters = 120 bits = 15 bytes
    EXPECT_EQ(std::memcmp(back, payload, 15), 0);
}

TEST(QvslSignatureText, OverlappingSourceAndTarget) {
    std::vector<char> buffer(200, 0);
    uint8_t payload[66];
    for (size_t i = 0; i < 66; ++i) payload[i] = uint8_t(i * 5 + 1);
    std::memcpy(buffer.data() + 10, payload, 66);
    char expected[88];
    encodeSignatureText(payload, 66, expected, 88);
    // Source bytes 10 to 75 lie wholly inside the target range 0 to 87. Four characters are
    // written per three bytes read, so after 30 bytes the output reaches position 40, where the
    // next unread byte is. A plain forward loop would overwrite its own input from there on.
    ASSERT_EQ(encodeSignatureText(reinterpret_cast<uint8_t*>(buffer.data() + 10), 66, buffer.data(), 88), 88u);
    EXPECT_EQ(std::memcmp(buffer.data(), expected, 88), 0);
}
