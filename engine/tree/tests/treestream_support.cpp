/*
 * Builds the inputs of the tree stream tests and runs the library's save and load on them. Streams
 * come from two sides: saveStream lets the library write a node, while sealStream wraps hand-made
 * records in a header and check values computed here, so that a test can compare the library with
 * an independent result. stripChecks undoes the wrapping, and loadStream feeds either kind back to
 * the reader. The sample tree supplies the values to be written, and the fixture's SetUp has to
 * install the transfer hooks before a save or load can work.
 */
#include "treestream_support.h"

#include "tree/proptree.h"

#include <gtest/gtest.h>

namespace treestreamtest {

// A reflected CRC-32 that starts at all ones and leaves out the usual final inversion. The text
// "123456789" therefore gives 0x340BC6D9, the complement of the familiar 0xCBF43926, and no data
// at all gives 0xFFFFFFFF.
uint32_t referenceCheck(const uint8_t* data, size_t length) {
    uint32_t value = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        value ^= data[i];
        // The subtraction turns the low bit into a mask of all ones or all zeros, so the
        // polynomial is applied only when a 1 is shifted out.
        for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
    }
    return value;
}

void appendU16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void appendU32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Starts at the highest byte, as values are stored low byte first: 04 03 02 01 reads as
// 0x01020304. An offset too near the end makes at() throw.
uint32_t readU32At(const Bytes& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes.at(offset + i);
    return value;
}

// The block size must be 0, for a stream without check values, or at least the 10 bytes of the
// header. With 1020, a payload of 2000 bytes splits into 1010 and 990, giving 10 + 2000 + 2 * 4 =
// 2018 bytes.
Bytes sealStream(const Bytes& payload, uint32_t blockSize) {
    Bytes out;
    appendU16(out, DT_STREAM_MAGIC);
    appendU32(out, DT_STREAM_VERSION);
    appendU32(out, blockSize);
    if (blockSize == 0) {
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
    size_t at = 0;
    // The header counts towards the size of the first block, although the check value covers only
    // payload bytes.
    size_t room = blockSize - DT_STREAM_HEADER_SIZE;
    // The loop runs at least once, so an empty payload still gets one check value.
    do {
        size_t part = std::min(room, payload.size() - at);
        out.insert(out.end(), payload.begin() + at, payload.begin() + at + part);
        appendU32(out, referenceCheck(payload.data() + at, part));
        at += part;
        room = blockSize;
    } while (at < payload.size());
    return out;
}

// Cuts the check values out without comparing them, and is meant only for streams that have them.
// A stream of 2018 bytes gives back 1010 bytes, skips 4, gives 990 and skips the last 4.
Bytes stripChecks(const Bytes& stream, uint32_t blockSize) {
    Bytes payload;
    size_t at = DT_STREAM_HEADER_SIZE;
    size_t room = blockSize - DT_STREAM_HEADER_SIZE;
    while (at + 4 <= stream.size()) {
        // The last block may be short, so the four bytes at the very end are held back as its
        // check value.
        size_t part = std::min(room, stream.size() - at - 4);
        payload.insert(payload.end(), stream.begin() + at, stream.begin() + at + part);
        at += part + 4;
        room = blockSize;
    }
    return payload;
}

Bytes saveStream(DT_Node* node, DT_StreamOptions* options) {
    uint32_t measured = 0;
    if (!DT_SaveToStream(node, nullptr, options, nullptr, 0, &measured)) return {};
    // The 16 spare bytes let a second pass that writes more than was measured finish, so that the
    // comparison below reports it.
    Bytes out(measured + 16);
    uint32_t written = 0;
    if (!DT_SaveToStream(node, nullptr, options, out.data(), static_cast<uint32_t>(out.size()), &written))
        return {};
    EXPECT_EQ(written, measured) << "the measured length differs from the written one";
    out.resize(written);
    return out;
}

// The bytes are taken by value because the library wants a writable buffer. An empty stream
// becomes a single zero byte, which gives a real pointer but is still too short for a header.
DT_Node* loadStream(Bytes bytes, uint32_t* consumed) {
    if (bytes.empty()) bytes.push_back(0);
    return DT_LoadFromStream(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()), consumed);
}

namespace {

DT_Word word(const void* pointer) { return reinterpret_cast<DT_Word>(pointer); }

// The running number n gives every property its own id, so adding a line in the middle shifts the
// ids of all that follow.
void addEveryValue(DT_Node* node) {
    uint32_t n = 1;
    // Adding the type makes the values differ, 0x5C for type 2 up to 0x69 for type 15, so swapped
    // properties show up in the dump.
    for (uint32_t type : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 14u, 15u})
        DT_AddProp(node, nullptr, DT_MAKE_ID(type, n++), 0x5A + type, 0);
    // Truth values travel as 0 or 1.
    DT_AddProp(node, nullptr, DT_MAKE_ID(DT_TYPE_BOOL, n++), 1, 0);
    const uint8_t sixteen[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (uint32_t type : {11u, 12u, 16u, 17u, 13u}) DT_AddProp(node, nullptr, DT_MAKE_ID(type, n++), word(sixteen), 0);
    // Null, empty and filled are three separate cases, here and for the wide strings below.
    DT_AddProp(node, nullptr, DT_MAKE_ID(DT_TYPE_STRING, n++), 0, 0);
    DT_AddProp(node, nullptr, DT_MAKE_ID(DT_TYPE_STRING, n++), word(""), 0);
    DT_AddProp(node, nullptr, DT_MAKE_ID(DT_TYPE_STRING, n++), word("text value"), 0);
    // The middle character needs both of its bytes, so losing the upper half would be noticed.
    const uint16_t wide[] = {'w', 0x263A, 'd', 0};
    const uint16_t emptyWide[] = {0};
    DT_AddProp(node, nullptr, DT_MAKE_ID(DT_TYPE_WSTRING, n++), 0, 0);
    DT_AddProp(node, nullptr, DT_MAKE_ID(DT_TYPE_WSTRING, n++), word(emptyWide), 0);
    DT_AddProp(node, nullptr, DT_MAKE_ID(DT_TYPE_WSTRING, n++), word(wide), 0);
    DT_AddProp(node, nullptr, DT_MAKE_ID(DT_TYPE_BINARY, n++), 0, 0);
    // The length is passed along because the data starts with a zero byte.
    DT_AddProp(node, nullptr, DT_MAKE_ID(DT_TYPE_BINARY, n++), word("\0\1\2\377"), 4);
    DT_AddProp(node, nullptr, DT_MAKE_ID(DT_TYPE_NONE, n++), 0, 0);

    DT_Record* bools = DT_AddProp(node, nullptr, DT_MAKE_ARRAY_ID(DT_TYPE_BOOL, n++), 0, 0);
    for (uint32_t i = 0; i < 100; ++i) {
        uint32_t value = (i % 3 == 0) ? 1 : 0;
        DT_InsertArrayItem(bools, UINT32_MAX, &value, 4);
    }
    DT_Record* fewBools = DT_AddProp(node, nullptr, DT_MAKE_ARRAY_ID(DT_TYPE_BOOL, n++), 0, 0);
    const uint32_t three[] = {0, 1, 1};
    DT_InsertArrayItem(fewBools, 0, three, sizeof three);
    for (uint32_t type : {2u, 3u, 5u, 11u, 13u}) {
        DT_Record* array = DT_AddProp(node, nullptr, DT_MAKE_ARRAY_ID(type, n++), 0, 0);
        DT_SetArrayGrowStep(array, 4);
        DT_InsertArrayItem(array, 0, sixteen, 16);
    }
    DT_AddProp(node, nullptr, DT_MAKE_ARRAY_ID(5, n++), 0, 0);
    DT_Record* texts = DT_AddProp(node, nullptr, DT_MAKE_ARRAY_ID(DT_TYPE_STRING, n++), 0, 0);
    for (const char* text : {"one", "", "three"}) DT_InsertArrayItem(texts, UINT32_MAX, text, 0);
    DT_Record* wides = DT_AddProp(node, nullptr, DT_MAKE_ARRAY_ID(DT_TYPE_WSTRING, n++), 0, 0);
    DT_InsertArrayItem(wides, 0, wide, 0);
    DT_InsertArrayItem(wides, 0, emptyWide, 0);
    DT_Record* blocks = DT_AddProp(node, nullptr, DT_MAKE_ARRAY_ID(DT_TYPE_BINARY, n++), 0, 0);
    DT_InsertArrayItem(blocks, 0, "key\0", 4);
    DT_InsertArrayItem(blocks, 1, "\377\376", 2);
}

}  // namespace

DT_Node* buildSampleTree() {
    DT_Node* root = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(DT_TYPE_STRING, 1), word("root"), 0);
    addEveryValue(root);
    DT_Node* deep = root;
    // Each node becomes the parent of the next, which gives a chain of 40 levels, well below the
    // limit of DT_MAX_STREAM_DEPTH.
    for (uint32_t depth = 0; depth < 40; ++depth)
        deep = DT_AddNode(deep, nullptr, DT_MAKE_ID(5, 0x100 + depth), depth, 0);
    // Child n gets n children of its own, 10 in all, so sibling lists of one to four nodes occur.
    for (uint32_t n = 1; n <= 4; ++n) {
        // Number 1 of type 7 would be taken for the child selector in paths.
        DT_Node* child = DT_AddNode(root, nullptr, DT_MAKE_ID(7, n + 1), n - 1, 0);
        for (uint32_t m = 1; m <= n; ++m) DT_AddNode(child, nullptr, DT_MAKE_ID(DT_TYPE_NONE, m), 0, 0);
    }
    // This node carries a binary value of its own, three bytes without the terminator, besides the
    // full set of properties.
    addEveryValue(DT_AddNode(root, nullptr, DT_MAKE_ARRAY_ID(DT_TYPE_BINARY, 9), word("own"), 3));
    return root;
}

void StreamTest::SetUp() {
    TreeTest::SetUp();
    ASSERT_EQ(DT_SetMemoryFunctions(proptreetest::countingAlloc, proptreetest::countingFree), 1);
}

}  // namespace treestreamtest
