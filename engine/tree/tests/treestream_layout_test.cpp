// The byte layout of tree streams.
#include "proptree_dump.h"
#include "treestream_support.h"

#include <gtest/gtest.h>

namespace {

using namespace treestreamtest;

// Properties take their value as a DT_Word, so strings and blocks are passed as the pointer cast
// to it.
DT_Word word(const void* pointer) { return reinterpret_cast<DT_Word>(pointer); }

// A test hands its main tree to m_Root, which is removed before the base class teardown. Trees
// loaded for comparison are removed by the test itself.
class LayoutTest : public StreamTest {
protected:
    void TearDown() override {
        DT_RemoveNode(m_Root, nullptr);
        StreamTest::TearDown();
    }
    DT_Node* m_Root = nullptr;
};

TEST_F(LayoutTest, SingleTypeOneRootIs23Bytes) {
    m_Root = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(1, 0x80004), 0, 0);
    Bytes stream = saveStream(m_Root);
    // 23 bytes are 10 of header, 9 of payload and 4 of check value. The payload is the flag byte,
    // the id with its type in the top byte, and DT_ID_SELF. In the header 0xFC, 0x03 is the block
    // size 1020, low byte first. The check value covers the payload without the header.
    Bytes payload = {1, 0x04, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x09};
    Bytes expected = {0xAD, 0xAD, 1, 0, 0, 0, 0xFC, 0x03, 0, 0};
    for (uint8_t byte : payload) expected.push_back(byte);
    appendU32(expected, referenceCheck(payload.data(), payload.size()));
    EXPECT_EQ(stream, expected);
    EXPECT_EQ(stream.size(), 23u);
}

struct BlockCase {
    uint32_t payload;
    uint32_t checks;
};

class BlockTest : public LayoutTest, public ::testing::WithParamInterface<BlockCase> {};

// A root with one binary property of n bytes has a payload of 15 + n bytes.
TEST_P(BlockTest, CheckValuesFollowEveryBlock) {
    m_Root = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(1, 1), 0, 0);
    // The 15 fixed bytes are the flag byte, the node id, the property id, a 2-byte length and
    // DT_ID_SELF. A payload of 1010 therefore needs a block of 995 bytes.
    Bytes block(GetParam().payload - 15, 0x5A);
    DT_AddProp(m_Root, nullptr, DT_MAKE_ID(DT_TYPE_BINARY, 2), word(block.data()), static_cast<uint32_t>(block.size()));
    Bytes stream = saveStream(m_Root);
    ASSERT_EQ(stream.size(), DT_STREAM_HEADER_SIZE + GetParam().payload + 4 * GetParam().checks);
    // The first block of 1020 bytes includes the 10 header bytes, so its check value stands at
    // offset 1020 and covers 1010 bytes of payload.
    EXPECT_EQ(readU32At(stream, 1020), referenceCheck(stream.data() + 10, 1010));
    // Taking the check values out and sealing again must give the same bytes. This ties
    // sealStream, which the hand-made streams depend on, to what the library really writes.
    EXPECT_EQ(stream, sealStream(stripChecks(stream)));

    uint32_t consumed = 0;
    DT_Node* loaded = loadStream(stream, &consumed);
    EXPECT_EQ(consumed, stream.size());
    EXPECT_EQ(proptreetest::dumpTree(loaded), proptreetest::dumpTree(m_Root));
    DT_RemoveNode(loaded, nullptr);
}

// The sizes lie on both sides of the block edges. The first block holds 1010 bytes of payload and
// the next one 1020 more, so 1010 fits one check value, 1011 needs a second, 2030 still has two
// and 2031 needs a third.
INSTANTIATE_TEST_SUITE_P(Payloads, BlockTest,
                         ::testing::Values(BlockCase{1010, 1}, BlockCase{1011, 2}, BlockCase{2030, 2},
                                           BlockCase{2031, 3}),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                             return "Payload" + std::to_string(info.param.payload);
                         });

TEST_F(LayoutTest, BlockSizeZeroCarriesNoCheckValues) {
    m_Root = buildSampleTree();
    Bytes payload = stripChecks(saveStream(m_Root));
    // With the normal block size such a payload needs at least two check values, so leaving them
    // out really changes the layout.
    ASSERT_GT(payload.size(), 1100u) << "the payload spans blocks";
    DT_Node* loaded = loadStream(sealStream(payload, 0));
    EXPECT_EQ(proptreetest::dumpTree(loaded), proptreetest::dumpTree(m_Root));
    DT_RemoveNode(loaded, nullptr);
    // Another block size moves the check values: the stream is read anew.
    loaded = loadStream(sealStream(payload, 11));
    EXPECT_EQ(proptreetest::dumpTree(loaded), proptreetest::dumpTree(m_Root));
    DT_RemoveNode(loaded, nullptr);
}

TEST_F(LayoutTest, ChildrenFollowTheirParentWithSiblingFlags) {
    m_Root = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(1, 1), 0, 0);
    for (uint32_t n = 2; n <= 4; ++n) DT_AddNode(m_Root, nullptr, DT_MAKE_ID(1, n), 0, 0);
    Bytes expected;
    // A node without properties: 9 bytes, with DT_ID_SELF directly after the id.
    auto record = [&](uint8_t flags, uint32_t id) {
        expected.push_back(flags);
        appendU32(expected, id);
        appendU32(expected, DT_ID_SELF);
    };
    // The root announces a first child. Only the first of the three siblings carries the sibling
    // flag; the others simply follow, and one end marker closes the list.
    record(DT_FLAG_OWN_VALUE | DT_FLAG_FIRST_CHILD, DT_MAKE_ID(1, 1));
    record(DT_FLAG_OWN_VALUE | DT_FLAG_SIBLINGS, DT_MAKE_ID(1, 2));
    record(DT_FLAG_OWN_VALUE, DT_MAKE_ID(1, 3));
    record(DT_FLAG_OWN_VALUE, DT_MAKE_ID(1, 4));
    expected.push_back(DT_SIBLINGS_END);
    EXPECT_EQ(stripChecks(saveStream(m_Root)), expected);
}

TEST_F(LayoutTest, IncludeListWithoutOwnIdDropsOwnValuesButKeepsIds) {
    m_Root = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(5, 1), 7, 0);
    DT_AddProp(m_Root, nullptr, DT_MAKE_ID(5, 2), 8, 0);
    DT_AddProp(m_Root, nullptr, DT_MAKE_ID(5, 3), 9, 0);
    // The list ends with 0. As DT_ID_OWN is not in it, the flag byte becomes 0 and the value 7 is
    // left out, while the id of the node is still written. Property 2 is missing because it is not
    // listed.
    const uint32_t include[] = {DT_MAKE_ID(5, 3), 0};
    DT_StreamOptions options{};
    options.include = include;
    Bytes expected = {0};
    appendU32(expected, DT_MAKE_ID(5, 1));
    appendU32(expected, DT_MAKE_ID(5, 3));
    appendU32(expected, 9);
    appendU32(expected, DT_ID_SELF);
    EXPECT_EQ(stripChecks(saveStream(m_Root, &options)), expected);
    // The options began zeroed, so the save itself must have filled in the version.
    EXPECT_EQ(options.version, DT_STREAM_VERSION);

    // The opposite filter: naming DT_ID_OWN here drops the value of the node, and property 2 stays
    // because it is not named.
    const uint32_t exclude[] = {DT_MAKE_ID(5, 3), DT_ID_OWN, 0};
    DT_StreamOptions excluding{};
    excluding.exclude = exclude;
    Bytes withoutThree = {0};
    appendU32(withoutThree, DT_MAKE_ID(5, 1));
    appendU32(withoutThree, DT_MAKE_ID(5, 2));
    appendU32(withoutThree, 8);
    appendU32(withoutThree, DT_ID_SELF);
    EXPECT_EQ(stripChecks(saveStream(m_Root, &excluding)), withoutThree);
}

TEST_F(LayoutTest, NullAndEmptyStringsAreTold) {
    m_Root = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(1, 1), 0, 0);
    DT_AddProp(m_Root, nullptr, DT_MAKE_ID(DT_TYPE_STRING, 2), 0, 0);
    DT_AddProp(m_Root, nullptr, DT_MAKE_ID(DT_TYPE_STRING, 3), word(""), 0);
    DT_AddProp(m_Root, nullptr, DT_MAKE_ID(DT_TYPE_BOOL, 4), 5, 0);
    // A null string is written as length 0xFFFF with no bytes, an empty one as length 0. The bool
    // is stored in one byte as 1 although 5 was set.
    Bytes expected = {1};
    appendU32(expected, DT_MAKE_ID(1, 1));
    appendU32(expected, DT_MAKE_ID(DT_TYPE_STRING, 2));
    appendU16(expected, 0xFFFF);
    appendU32(expected, DT_MAKE_ID(DT_TYPE_STRING, 3));
    appendU16(expected, 0);
    appendU32(expected, DT_MAKE_ID(DT_TYPE_BOOL, 4));
    expected.push_back(1);
    appendU32(expected, DT_ID_SELF);
    Bytes stream = saveStream(m_Root);
    EXPECT_EQ(stripChecks(stream), expected);

    DT_Node* loaded = loadStream(stream);
    // Filled with a letter first, so the check for a terminator proves that the empty string was
    // really copied out. The returned size counts the terminator: 1 for empty, 0 for null.
    char text[4] = "x";
    EXPECT_EQ(DT_GetPropValueAt(loaded, nullptr, DT_MAKE_ID(DT_TYPE_STRING, 2), nullptr, 0), 0u) << "null";
    EXPECT_EQ(DT_GetPropValueAt(loaded, nullptr, DT_MAKE_ID(DT_TYPE_STRING, 3), text, sizeof text), 1u) << "empty";
    EXPECT_EQ(text[0], '\0');
    DT_RemoveNode(loaded, nullptr);
}

TEST_F(LayoutTest, SavingChecksBufferAndLimits) {
    m_Root = buildSampleTree();
    uint32_t measured = 0;
    // With neither buffer nor callback the save only measures. A buffer of size 0 is not such a
    // request and must fail.
    ASSERT_EQ(DT_SaveToStream(m_Root, nullptr, nullptr, nullptr, 0, &measured), 1);
    Bytes small(100);
    uint32_t written = 0;
    EXPECT_EQ(DT_SaveToStream(m_Root, nullptr, nullptr, small.data(), 100, &written), 0) << "no callback to drain";
    EXPECT_EQ(DT_SaveToStream(m_Root, nullptr, nullptr, small.data(), 0, &written), 0);
    EXPECT_EQ(written, 0u);

    DT_Node* big = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(1, 1), 0, 0);
    // Lengths are stored in 16 bits, so 0x10000 bytes cannot be expressed and 0xFFFF is the
    // largest block. Strings end one byte earlier, because 0xFFFF stands for null there: a size of
    // 0xFFFF with its terminator gives 0xFFFE bytes and passes, 0x10000 does not.
    Bytes block(0x10000, 1);
    DT_Record* blob = DT_AddProp(big, nullptr, DT_MAKE_ID(DT_TYPE_BINARY, 2), word(block.data()), 0x10000);
    EXPECT_EQ(DT_SaveToStream(big, nullptr, nullptr, nullptr, 0, &written), 0) << "blocks end at 0xFFFF bytes";
    DT_SetPropValue(blob, word(block.data()), 0xFFFF);
    EXPECT_EQ(DT_SaveToStream(big, nullptr, nullptr, nullptr, 0, &written), 1);
    DT_Record* text = DT_AddProp(big, nullptr, DT_MAKE_ID(DT_TYPE_STRING, 3), word(block.data()), 0xFFFF);
    EXPECT_EQ(DT_SaveToStream(big, nullptr, nullptr, nullptr, 0, &written), 1) << "0xFFFE bytes";
    DT_SetPropValue(text, word(block.data()), 0x10000);
    EXPECT_EQ(DT_SaveToStream(big, nullptr, nullptr, nullptr, 0, &written), 0);
    // Clears the oversized string, so that the next refusal can come only from the type without a
    // format.
    DT_FreeValue(text);
    DT_AddProp(big, nullptr, DT_MAKE_ID(30, 4), 0, 0);
    EXPECT_EQ(DT_SaveToStream(big, nullptr, nullptr, nullptr, 0, &written), 0) << "a type without format";
    DT_RemoveNode(big, nullptr);

    DT_Node* deep = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(1, 1), 0, 0);
    DT_Node* at = deep;
    // Adds DT_MAX_STREAM_DEPTH nodes below the root, one level too many.
    for (uint32_t i = 0; i < DT_MAX_STREAM_DEPTH; ++i) at = DT_AddNode(at, nullptr, DT_MAKE_ID(1, 1), 0, 0);
    EXPECT_EQ(DT_SaveToStream(deep, nullptr, nullptr, nullptr, 0, &written), 0) << "deeper than a reader takes";
    // Removing the parent of the deepest node takes both away, which leaves one level less than
    // the limit.
    DT_RemoveNode(DT_GetParent(at, nullptr), nullptr);
    EXPECT_EQ(DT_SaveToStream(deep, nullptr, nullptr, nullptr, 0, &written), 1);
    DT_RemoveNode(deep, nullptr);
}

}  // namespace
