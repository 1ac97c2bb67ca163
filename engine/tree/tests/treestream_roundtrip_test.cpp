// Trees through streams, files and memory images and back.
#include "proptree_dump.h"
#include "testsupport/tempdir.h"
#include "tree/proptree_hooks.h"
#include "treestream_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace treestreamtest;

// Each test starts from a fresh sample tree and the text dump taken of it in SetUp, and proves a
// round trip by dumping the loaded tree and comparing the two texts. Whatever a test stores in
// m_Loaded belongs to the fixture, which removes it in TearDown.
class RoundTripTest : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        m_Tree = buildSampleTree();
        ASSERT_NE(m_Tree, nullptr);
        m_Picture = proptreetest::dumpTree(m_Tree);
    }
    void TearDown() override {
        // Both trees go before the base TearDown, because the fixture checks there that nothing is
        // left behind. m_Loaded is still null after a test that loads nothing.
        DT_RemoveNode(m_Tree, nullptr);
        DT_RemoveNode(m_Loaded, nullptr);
        StreamTest::TearDown();
    }

    DT_Node* m_Tree = nullptr;
    DT_Node* m_Loaded = nullptr;
    std::string m_Picture;
    testsupport::TempDir m_Dir;
};

TEST_F(RoundTripTest, StreamKeepsEveryValue) {
    Bytes stream = saveStream(m_Tree);
    ASSERT_FALSE(stream.empty());
    uint32_t consumed = 0;
    m_Loaded = loadStream(stream, &consumed);
    // The reader has to use up the stream to its last byte, check values included, not just find a
    // complete tree in it.
    EXPECT_EQ(consumed, stream.size());
    EXPECT_EQ(proptreetest::dumpTree(m_Loaded), m_Picture);
}

TEST_F(RoundTripTest, FileKeepsEveryValueAndItsName) {
    std::string path = m_Dir.file("tree.vnd");
    ASSERT_EQ(DT_SaveToFile(path.c_str(), m_Tree, "sample"), 1);
    std::string bytes = testsupport::readFile(path);
    // 6 bytes of fixed header, 6 of name and 6 of marker make 18, so anything above that is the
    // stream itself.
    ASSERT_GT(bytes.size(), 18u);
    // The name length is stored low byte first and the name has no terminator. The explicit count
    // of 12 is needed because the literal contains a zero byte, where a plain string conversion
    // would stop.
    EXPECT_EQ(bytes.substr(0, 12), std::string("VXsw\6\0sample", 12));
    EXPECT_EQ(bytes.substr(12, 6), std::string("VXsw\0\0", 6)) << "the raw-data marker";

    ASSERT_EQ(DT_LoadFromFile(path.c_str(), &m_Loaded), 1);
    EXPECT_EQ(proptreetest::dumpTree(m_Loaded), m_Picture);

    DT_FileHeader header{};
    char* name = nullptr;
    ASSERT_EQ(DT_ReadFileHeader(path.c_str(), &header, &name), 1);
    EXPECT_EQ(std::memcmp(header.magic, "VXsw", 4), 0);
    // The flag is not stored in the file; the reader sets it once the header has been read.
    EXPECT_EQ(header.flag, 1);
    EXPECT_EQ(header.nameLength, 6);
    EXPECT_STREQ(name, "sample");
    DTLiberator(name);
    EXPECT_EQ(DT_ReadFileHeader(m_Dir.file("missing").c_str(), &header, nullptr), 0);
    EXPECT_EQ(DT_SaveToFile(m_Dir.file("no/such/folder").c_str(), m_Tree, "x"), 0);
    // A null tree is refused before the file is created, so the good file at this path is not
    // opened for writing.
    EXPECT_EQ(DT_SaveToFile(path.c_str(), nullptr, "x"), 0);
}

TEST_F(RoundTripTest, MemoryImageIsMeasuredThenFilledExactly) {
    uint32_t need = DT_SaveToMemory(nullptr, 0, m_Tree, "image");
    // The header takes 6 + 5 = 11 bytes for the name "image", and the wrapped stream has to add
    // something to that.
    ASSERT_GT(need, 11u);
    Bytes image(need);
    EXPECT_EQ(DT_SaveToMemory(image.data(), need, m_Tree, "image"), need);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 11), std::string("VXsw\5\0image", 11));
    EXPECT_LT(DT_SaveToMemory(image.data(), need - 1, m_Tree, "image"), need - 1) << "does not fit";

    uint32_t streamLength = 0;
    ASSERT_EQ(DT_SaveToStream(m_Tree, nullptr, nullptr, nullptr, 0, &streamLength), 1);
    // The result counts the stream as it was before the layers wrapped it, so it is compared with
    // a separately measured stream length and not with need.
    EXPECT_EQ(DT_LoadFromMemory(image.data(), need, &m_Loaded), 11u + streamLength);
    EXPECT_EQ(proptreetest::dumpTree(m_Loaded), m_Picture);
}

// The memory steps over a chain of the caller's own layers (here the packer
// alone): the image reads back through a chain of the same layers.
TEST_F(RoundTripTest, MemoryStepsRunOverTheCallersOwnChain) {
    // The layers allocate through the tree's hooks, as the image calls set them.
    SW_SetMemoryFunctionsEx(DTAllocator, DTLiberator, DTLocker, DTUnlocker, DTContext);
    // The manager holds the registered layer and the chain is opened from it, so the chain is
    // released first and the manager after it. The reading half below keeps the same order.
    SW_Manager* writers = SW_CreateManager();
    ASSERT_NE(writers, nullptr);
    ASSERT_TRUE(SW_RegisterPackerWriter(writers));
    SW_Operation entry = nullptr;
    SW_Manager* chain = SW_OpenWriteChain(writers, SaveToMemoryCallBack, &entry);
    ASSERT_NE(chain, nullptr);
    // No measuring pass runs here, so the image gets a fixed 64 KiB of room and size tells how
    // much of it was used.
    Bytes image(64 * 1024);
    const uint32_t size = DT_SaveMemory(chain, entry, image.data(), uint32_t(image.size()), m_Tree, "own");
    SW_ReleaseManager(chain);
    SW_ReleaseManager(writers);
    ASSERT_GT(size, 9u);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 9), std::string("VXsw\3\0own", 9));

    SW_Manager* readers = SW_CreateManager();
    ASSERT_NE(readers, nullptr);
    ASSERT_TRUE(SW_RegisterPackerReader(readers));
    chain = SW_OpenReadChain(readers, LoadFromMemoryCallBack, &entry);
    ASSERT_NE(chain, nullptr);
    EXPECT_GT(DT_LoadMemory(chain, entry, image.data(), size, &m_Loaded), 9u);
    // Five bytes cannot hold the six-byte fixed header. m_Loaded already holds the tree from the
    // call before, and the dump at the end shows that the failed load left it alone.
    EXPECT_EQ(DT_LoadMemory(chain, entry, image.data(), 5, &m_Loaded), 0u) << "a header cut short";
    SW_ReleaseManager(chain);
    SW_ReleaseManager(readers);
    EXPECT_EQ(proptreetest::dumpTree(m_Loaded), m_Picture);
}

TEST_F(RoundTripTest, LoadingIntoARootAttachesTheTreeAsItsLastChild) {
    // The root gets one child before the load, so that "last child" can be told apart from "only
    // child".
    m_Loaded = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(1, 77), 0, 0);
    DT_AddNode(m_Loaded, nullptr, DT_MAKE_ID(1, 2), 0, 0);
    std::string path = m_Dir.file("tree");
    ASSERT_EQ(DT_SaveToFile(path.c_str(), m_Tree, nullptr), 1);
    DT_Node* root = m_Loaded;
    ASSERT_EQ(DT_LoadFromFile(path.c_str(), &root), 1);
    // With a root given, the loaded tree is attached below it and the caller's pointer stays the
    // same.
    EXPECT_EQ(root, m_Loaded);
    DT_Node* last = DT_GetLastChild(m_Loaded, nullptr, 0);
    EXPECT_EQ(DT_GetNodeId(last, nullptr), DT_GetNodeId(m_Tree, nullptr));
    // The node before the last child is also the first one, so the load added exactly one child.
    EXPECT_EQ(DT_GetPrevSibling(last, nullptr), DT_GetFirstChild(m_Loaded, nullptr, 0));

    std::string before = proptreetest::dumpTree(m_Loaded);
    // The refused tree is removed by the loader itself, so the test has nothing to release and the
    // dump must not change.
    EXPECT_EQ(DT_LoadFromFile(path.c_str(), &root), 0) << "the root has a child with that id already";
    EXPECT_EQ(proptreetest::dumpTree(m_Loaded), before);

    Bytes image(DT_SaveToMemory(nullptr, 0, m_Tree, nullptr));
    DT_SaveToMemory(image.data(), static_cast<uint32_t>(image.size()), m_Tree, nullptr);
    // The child from the file load has to go first, or its id would make the memory load fail as
    // the second file load did.
    DT_RemoveNode(last, nullptr);
    EXPECT_GT(DT_LoadFromMemory(image.data(), static_cast<uint32_t>(image.size()), &root), 0u);
    EXPECT_EQ(proptreetest::dumpTree(DT_GetLastChild(m_Loaded, nullptr, 0)), m_Picture);
}

// The reader peeks at the byte after a sibling; here that byte, the 0xFF
// that ends the list, is the first of a refilled buffer.
struct ChunkSource {
    const Bytes* bytes;
    size_t at;
};

// Hands out as much as is asked for or left, and reports a count of 0 once the source is used up,
// which the reader takes as the end. The state travels in the context's second word.
int chunkSource(void* data, int32_t length, int32_t* count, SW_Context* context) {
    auto* source = static_cast<ChunkSource*>(context->end);
    size_t n = std::min(static_cast<size_t>(length), source->bytes->size() - source->at);
    std::memcpy(data, source->bytes->data() + source->at, n);
    source->at += n;
    *count = static_cast<int32_t>(n);
    return 1;
}

TEST_F(RoundTripTest, SiblingEndAtARefillBoundaryStillLoads) {
    DT_Node* parent = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(1, 1), 0, 0);
    for (uint32_t n = 2; n <= 4; ++n) DT_AddNode(parent, nullptr, DT_MAKE_ID(1, n), 0, 0);
    Bytes stream = saveStream(parent);
    // The header takes 10 bytes, and the parent with its three children makes four records of 9
    // bytes each, so the list end sits at offset 10 + 36 = 46.
    const uint32_t endOffset = 10 + 4 * 9;
    ASSERT_EQ(stream.at(endOffset), DT_SIBLINGS_END);
    ChunkSource source{&stream, 0};
    SW_Context context{nullptr, &source};
    DT_StreamOptions options{};
    options.callback = chunkSource;
    options.context = &context;
    // The work buffer is exactly 46 bytes, so the first fill stops right before the 0xFF and the
    // second one starts with it. Another size would move the boundary and miss the case.
    Bytes work(endOffset);
    m_Loaded = DT_LoadFromStream(&options, work.data(), endOffset, nullptr);
    EXPECT_EQ(proptreetest::dumpTree(m_Loaded), proptreetest::dumpTree(parent));
    DT_RemoveNode(parent, nullptr);
}

TEST_F(RoundTripTest, TopLevelSiblingsAreReadButOnlyTheFirstReturned) {
    DT_Node* second = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(1, 2), 0, 0);
    DT_AddProp(second, nullptr, DT_MAKE_ID(DT_TYPE_STRING, 3), reinterpret_cast<DT_Word>("x"), 0);
    ASSERT_NE(DT_AttachNode(m_Tree, nullptr, second, DT_SIBLING_MODE), nullptr);
    Bytes stream = saveStream(m_Tree);
    uint32_t consumed = 0;
    m_Loaded = loadStream(stream, &consumed);
    EXPECT_EQ(consumed, stream.size());
    // m_Picture was taken before the sibling was attached, so it describes the first tree alone.
    EXPECT_EQ(proptreetest::dumpTree(m_Loaded), m_Picture);
    EXPECT_EQ(DT_GetNextSibling(m_Loaded, nullptr), nullptr);
    // The fixture knows only m_Tree and m_Loaded, so the attached sibling is removed here.
    DT_RemoveNode(second, nullptr);
}

TEST_F(RoundTripTest, MemoryHeadersAreReadAsFarAsTheyGo) {
    // Six fixed bytes and the three of the name end the header at offset 9; the tenth byte already
    // lies behind it.
    const Bytes image = {'V', 'X', 's', 'w', 3, 0, 'a', 'b', 'c', 0xAD};
    DT_FileHeader header{};
    char* name = nullptr;
    EXPECT_EQ(DT_ReadMemoryHeader(image.data(), 10, &header, &name), 9u);
    EXPECT_STREQ(name, "abc");
    DTLiberator(name);
    // The results step down with the bytes at hand: 9 for a whole header, 6 when the name is cut,
    // 4 when only the magic fits, and 0 without a complete magic.
    EXPECT_EQ(DT_ReadMemoryHeader(image.data(), 8, &header, nullptr), 6u) << "the name does not fit";
    EXPECT_EQ(DT_ReadMemoryHeader(image.data(), 5, &header, nullptr), 4u);
    EXPECT_EQ(DT_ReadMemoryHeader(image.data(), 3, &header, nullptr), 0u);
    EXPECT_EQ(DT_ReadMemoryHeader("VXsW\0\0", 6, &header, nullptr), 0u);
    EXPECT_EQ(DT_ReadMemoryHeader(nullptr, 6, &header, nullptr), 0u);
    EXPECT_EQ(DT_CheckMemoryHeader(image.data(), 10, nullptr, nullptr), 1);
    EXPECT_EQ(DT_MemoryDataOffset(image.data(), 10, 0), 9u);
    // A marker takes six bytes and only one is left after offset 9, so the offset stays where the
    // header ends.
    EXPECT_EQ(DT_MemoryDataOffset(image.data(), 10, 1), 9u) << "no room for the marker";
    EXPECT_EQ(DT_MemoryDataOffset(image.data(), 4, 1), 4u);
}

TEST_F(RoundTripTest, NothingRunsWithoutTransferHooks) {
    ASSERT_EQ(DT_ResetMemoryFunctions(0), 1);
    std::string path = m_Dir.file("tree");
    // The hooks are checked before the file is created, so this call leaves nothing at the path.
    EXPECT_EQ(DT_SaveToFile(path.c_str(), m_Tree, "x"), 0);
    EXPECT_EQ(DT_SaveToMemory(nullptr, 0, m_Tree, "x"), 0u);
    DT_Node* root = nullptr;
    EXPECT_EQ(DT_LoadFromFile(path.c_str(), &root), 0);
    EXPECT_EQ(DT_CheckMemoryHeader("VXsw\0\0", 6, nullptr, nullptr), 0);
    EXPECT_EQ(root, nullptr);
}

}  // namespace
