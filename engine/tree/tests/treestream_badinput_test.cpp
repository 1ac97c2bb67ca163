// Damaged and hostile input: every load fails with a null root, leaves the
// caller's root as it was and releases what it built.
#include "proptree_dump.h"
#include "testsupport/tempdir.h"
#include "treestream_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

using namespace treestreamtest;

// One flag byte and a 4-byte id, low byte first: the 5 bytes that start each node in a payload.
Bytes nodeRecord(uint8_t flags, uint32_t id) {
    Bytes out = {flags};
    appendU32(out, id);
    return out;
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A root with properties A and B and children C and D, as a payload.
Bytes samplePayload(uint32_t propB = DT_MAKE_ID(5, 0xB), uint32_t childD = DT_MAKE_ID(1, 0xD)) {
    // The payload is 44 bytes: 25 for the root with its two properties, 9 for each child and 1 for
    // the end marker. DT_ID_SELF closes the property list of a node. C carries the sibling flag as
    // first of its list, D has none, and DT_SIBLINGS_END closes the list. Sealed with a 10-byte
    // header and one 4-byte check value, the stream has 58 bytes; the offsets used below rest on
    // these sizes.
    Bytes out = nodeRecord(DT_FLAG_OWN_VALUE | DT_FLAG_FIRST_CHILD, DT_MAKE_ID(1, 1));
    appendU32(out, DT_MAKE_ID(5, 0xA));
    appendU32(out, 1);
    appendU32(out, propB);
    appendU32(out, 2);
    appendU32(out, DT_ID_SELF);
    append(out, nodeRecord(DT_FLAG_OWN_VALUE | DT_FLAG_SIBLINGS, DT_MAKE_ID(1, 0xC)));
    appendU32(out, DT_ID_SELF);
    append(out, nodeRecord(DT_FLAG_OWN_VALUE, childD));
    appendU32(out, DT_ID_SELF);
    out.push_back(DT_SIBLINGS_END);
    return out;
}

// Holds a function instead of bytes, so a stream, such as the one with 100000 levels, is built
// only when its own case runs.
struct BadStream {
    const char* name;
    std::function<Bytes()> make;
};

// Flips a single bit in a copy of the bytes. at() throws on an offset outside them, so a wrong
// offset cannot pass unnoticed.
Bytes flipped(Bytes bytes, size_t offset) {
    bytes.at(offset) ^= 0x10;
    return bytes;
}

Bytes deepPayload(uint32_t levels) {
    Bytes out;
    for (uint32_t i = 0; i < levels; ++i) {
        // Each node but the last announces a first child. Only children need neither a sibling
        // flag nor an end marker, so a level costs 9 bytes, and they can share one id because no
        // two are siblings.
        append(out, nodeRecord(i + 1 < levels ? DT_FLAG_FIRST_CHILD : 0, DT_MAKE_ID(1, 1)));
        appendU32(out, DT_ID_SELF);
    }
    return out;
}

// Sibling lists nested in sibling lists keep the tree flat but the reader deep.
Bytes nestedSiblingPayload(uint32_t levels) {
    Bytes out = nodeRecord(DT_FLAG_FIRST_CHILD, DT_MAKE_ID(1, 1));
    appendU32(out, DT_ID_SELF);
    for (uint32_t i = 0; i < levels; ++i) {
        // Each node carries the sibling flag and so opens a list inside the list before it; the
        // markers at the end close them one by one. The ids differ, with 0 kept for the last node,
        // so that the stream is not refused for a duplicate child id instead of its nesting.
        append(out, nodeRecord(DT_FLAG_SIBLINGS, DT_MAKE_ID(5, i + 1)));
        appendU32(out, DT_ID_SELF);
    }
    append(out, nodeRecord(0, DT_MAKE_ID(5, 0)));
    appendU32(out, DT_ID_SELF);
    for (uint32_t i = 0; i < levels; ++i) out.push_back(DT_SIBLINGS_END);
    return out;
}

Bytes withHeaderField(size_t offset, uint32_t value) {
    Bytes bytes = sealStream(samplePayload());
    // Overwrites four header bytes, low byte first, after sealing. The check values cover only the
    // payload, so they still match and the reader has to reject the field itself.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

// Apart from the flipped, truncated and empty streams, the damage is done before sealing or in the
// header, so the check values match and the load must fail on the content. Byte 20 is payload byte
// 10, inside the value of property A: the structure stays valid and only the check value gives it
// away. The first block counts the 10 header bytes, so a block size of 10 leaves no room for
// payload. Cutting to 30 bytes ends the data inside the value of B.
const BadStream kBadStreams[] = {
    {"FlippedBlockByte", [] { return flipped(sealStream(samplePayload()), 20); }},
    {"FlippedCheckValue", [] { Bytes s = sealStream(samplePayload()); return flipped(s, s.size() - 2); }},
    {"WrongMagic", [] { return flipped(sealStream(samplePayload()), 1); }},
    {"WrongVersion", [] { return withHeaderField(2, 2); }},
    {"BlockSizeFive", [] { return sealStream(samplePayload(), 5); }},
    {"BlockSizeTen", [] { return sealStream(samplePayload(), 10); }},
    {"FlagBitsAboveTwo", [] { Bytes p = samplePayload(); p[0] |= 0x08; return sealStream(p); }},
    {"DuplicatePropertyId", [] { return sealStream(samplePayload(DT_MAKE_ID(5, 0xA))); }},
    {"PropertyIdZero", [] { return sealStream(samplePayload(0)); }},
    {"PropertyIdOfOwnRecord", [] { return sealStream(samplePayload(DT_ID_OWN)); }},
    {"DuplicateChildId", [] { return sealStream(samplePayload(DT_MAKE_ID(5, 0xB), DT_MAKE_ID(1, 0xC))); }},
    {"TypeWithoutFormat", [] { return sealStream(samplePayload(DT_MAKE_ID(20, 0xB))); }},
    {"ArrayOfTypeOne", [] { return sealStream(samplePayload(DT_MAKE_ARRAY_ID(1, 0xB))); }},
    {"TruncatedInNode", [] { Bytes s = sealStream(samplePayload()); s.resize(30); return s; }},
    {"TruncatedCheckValue", [] { Bytes s = sealStream(samplePayload()); s.pop_back(); return s; }},
    {"MissingSiblingEnd", [] { Bytes p = samplePayload(); p.pop_back(); return sealStream(p); }},
    {"OddWideStringLength",
     [] {
         // The length counts bytes, and 3 bytes are really there, so the odd length is the only
         // thing wrong: wide characters take two each.
         Bytes p = nodeRecord(DT_FLAG_OWN_VALUE, DT_MAKE_ID(DT_TYPE_WSTRING, 1));
         appendU16(p, 3);
         p.insert(p.end(), {'a', 0, 'b'});
         appendU32(p, DT_ID_SELF);
         return sealStream(p);
     }},
    {"ArrayLongerThanTheData",
     [] {
         // After the leading 0xFFFF only six bytes follow, so the payload runs out long before the
         // announced amount is reached.
         Bytes p = nodeRecord(DT_FLAG_OWN_VALUE, DT_MAKE_ARRAY_ID(DT_TYPE_BINARY, 1));
         appendU16(p, 0xFFFF);
         appendU16(p, 1);
         appendU16(p, 2);
         p.insert(p.end(), {'a', 'b'});
         return sealStream(p);
     }},
    {"HundredThousandLevels", [] { return sealStream(deepPayload(100000)); }},
    {"NestedSiblingLists", [] { return sealStream(nestedSiblingPayload(5000)); }},
    {"Empty", [] { return Bytes(); }},
};

// googletest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const BadStream& c, std::ostream* os) { *os << c.name; }

class BadStreamTest : public StreamTest, public ::testing::WithParamInterface<BadStream> {};

TEST_P(BadStreamTest, LoadGivesNull) {
    uint32_t consumed = 0;
    EXPECT_EQ(loadStream(GetParam().make(), &consumed), nullptr);
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Streams, BadStreamTest, ::testing::ValuesIn(kBadStreams),
                         [](const ::testing::TestParamInfo<BadStream>& info) { return info.param.name; });

// Loads files and images while the caller already has a root. The root is dumped before the test
// and compared afterwards, so a test that loads something successfully must remove it again before
// it ends.
class BadFileTest : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        m_Root = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(1, 0x99), 0, 0);
        m_Picture = proptreetest::dumpTree(m_Root);
    }
    void TearDown() override {
        // The comparison needs the live tree, so it comes before the removal; the base class is
        // torn down last, the reverse of SetUp.
        EXPECT_EQ(proptreetest::dumpTree(m_Root), m_Picture) << "the caller's root changed";
        DT_RemoveNode(m_Root, nullptr);
        StreamTest::TearDown();
    }
    int loadFile(const std::string& bytes) {
        std::string path = m_Dir.file("bad");
        testsupport::writeFile(path, bytes);
        // The loader gets the address of a copy, so a root pointer it replaced would show up in
        // the comparison with m_Root.
        DT_Node* root = m_Root;
        int result = DT_LoadFromFile(path.c_str(), &root);
        EXPECT_EQ(root, m_Root);
        return result;
    }
    int loadImage(const Bytes& image) {
        DT_Node* root = m_Root;
        uint32_t result = DT_LoadFromMemory(image.data(), static_cast<uint32_t>(image.size()), &root);
        EXPECT_EQ(root, m_Root);
        return static_cast<int>(result);
    }
    // A 14-byte file header: magic, a 16-bit name length of 2, the name, then a 6-byte marker. The
    // length is passed explicitly because the literal contains zero bytes, at the first of which
    // the string would otherwise end.
    static std::string fileOf(const Bytes& stream, const std::string& header = std::string("VXsw\2\0abVXsw\0\0", 14)) {
        return header + std::string(stream.begin(), stream.end());
    }

    DT_Node* m_Root = nullptr;
    std::string m_Picture;
    testsupport::TempDir m_Dir;
};

// Shows that fileOf builds a file the loader accepts, without which the refusals in the next test
// would prove nothing.
TEST_F(BadFileTest, GoodFileLoadsUnderTheRoot) {
    EXPECT_EQ(loadFile(fileOf(sealStream(samplePayload()))), 1);
    DT_Node* loaded = DT_GetFirstChild(m_Root, nullptr, 0);
    ASSERT_NE(loaded, nullptr);
    DT_RemoveNode(loaded, nullptr);
}

TEST_F(BadFileTest, DamagedFilesAreRefused) {
    Bytes good = sealStream(samplePayload());
    EXPECT_EQ(loadFile(fileOf(good, std::string("VXsW\2\0abVXsw\0\0", 14))), 0) << "file magic";
    // Octal 20 announces a name of 16 bytes, but cutting the file to 20 bytes leaves only 14 after
    // the magic and the length.
    EXPECT_EQ(loadFile(fileOf(good, std::string("VXsw\20\0abVXsw\0\0", 14)).substr(0, 20)), 0) << "short name";
    EXPECT_EQ(loadFile(fileOf(good, std::string("VXsw\2\0abVXsw", 12))), 0) << "short marker";
    EXPECT_EQ(loadFile(fileOf(flipped(good, 25))), 0) << "flipped byte";
    // 40 bytes are the 14-byte file header and 26 of the 58 stream bytes, which ends inside the id
    // of property B.
    EXPECT_EQ(loadFile(fileOf(good).substr(0, 40)), 0) << "truncated";
    EXPECT_EQ(loadFile(fileOf(sealStream(deepPayload(100000)))), 0) << "nesting";
    EXPECT_EQ(loadFile(""), 0);
    DT_Node* root = m_Root;
    EXPECT_EQ(DT_LoadFromFile(m_Dir.file("missing").c_str(), &root), 0);
}

TEST_F(BadFileTest, DamagedImagesAreRefused) {
    DT_Node* sample = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(1, 5), 0, 0);
    DT_AddProp(sample, nullptr, DT_MAKE_ID(DT_TYPE_STRING, 6), reinterpret_cast<DT_Word>("value"), 0);
    // The first call has no buffer and returns the size needed; the second fills a buffer of
    // exactly that size.
    Bytes image(DT_SaveToMemory(nullptr, 0, sample, "img"));
    ASSERT_EQ(DT_SaveToMemory(image.data(), static_cast<uint32_t>(image.size()), sample, "img"), image.size());
    DT_RemoveNode(sample, nullptr);

    for (size_t offset : {size_t(0), size_t(5), size_t(9), size_t(20), image.size() / 2}) {
        SCOPED_TRACE("byte " + std::to_string(offset));
        EXPECT_EQ(loadImage(flipped(image, offset)), 0);
    }
    for (size_t length : {size_t(3), size_t(8), size_t(20), image.size() - 8}) {
        SCOPED_TRACE("length " + std::to_string(length));
        EXPECT_EQ(loadImage(Bytes(image.begin(), image.begin() + length)), 0);
    }
    // The undamaged image loads, so the refusals above come from the damage. The loaded node is
    // removed again to restore the picture that TearDown compares.
    EXPECT_GT(loadImage(image), 0);
    DT_RemoveNode(DT_GetFirstChild(m_Root, nullptr, 0), nullptr);
}

}  // namespace

namespace {

using namespace treestreamtest;

// Each allocation of a load fails in turn: the load gives null and leaves
// nothing behind, until the allocations run out and it succeeds.
class FailingLoadTest : public StreamTest {
protected:
    template <typename Load> void failEveryAllocation(Load load) {
        // Counted before the first round, after the caller has built its input and freed its
        // sample, so any later difference belongs to the load.
        long live = proptreetest::liveBlocks();
        // Round n lets allocation n fail. A load that needs 30 allocations must give null in
        // rounds 1 to 30; in round 31 it makes fewer calls than n, the failure is not met, and the
        // load has to succeed, which ends the loop.
        for (long n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            proptreetest::armFailure(n);
            DT_Node* tree = load();
            // Read before disarm, and with nothing but the load in between, so that no other
            // allocation is counted.
            bool failureMet = proptreetest::allocationCalls() >= n;
            proptreetest::disarm();
            if (!failureMet) {
                EXPECT_NE(tree, nullptr);
                DT_RemoveNode(tree, nullptr);
                // Guards against a loop that ends at once because the hooks were not counting,
                // which would pass without testing anything.
                EXPECT_GT(n, 20) << "too few allocations were tried";
                return;
            }
            EXPECT_EQ(tree, nullptr);
            DT_RemoveNode(tree, nullptr);
            // A leak stops the test here; otherwise each later round would report the same blocks
            // again.
            ASSERT_EQ(proptreetest::liveBlocks(), live);
        }
    }
};

TEST_F(FailingLoadTest, StreamLoadReleasesWhatItBuilt) {
    DT_Node* sample = buildSampleTree();
    Bytes stream = saveStream(sample);
    DT_RemoveNode(sample, nullptr);
    failEveryAllocation([&] { return loadStream(stream); });
}

TEST_F(FailingLoadTest, ImageLoadReleasesWhatItBuilt) {
    DT_Node* sample = buildSampleTree();
    Bytes image(DT_SaveToMemory(nullptr, 0, sample, "img"));
    DT_SaveToMemory(image.data(), static_cast<uint32_t>(image.size()), sample, "img");
    DT_RemoveNode(sample, nullptr);
    failEveryAllocation([&] {
        // Starts as null and is returned without looking at the result, so a failed load that
        // wrote to it would be noticed.
        DT_Node* root = nullptr;
        DT_LoadFromMemory(image.data(), static_cast<uint32_t>(image.size()), &root);
        return root;
    });
}

}  // namespace

namespace {

TEST_F(FailingLoadTest, ImageSaveLeavesNothingBehind) {
    DT_Node* sample = buildSampleTree();
    uint32_t need = DT_SaveToMemory(nullptr, 0, sample, "img");
    treestreamtest::Bytes image(need);
    // Taken while the sample is alive, since each round saves it again. The loop works like
    // failEveryAllocation but judges a byte count instead of a tree.
    long live = proptreetest::liveBlocks();
    for (long n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        proptreetest::armFailure(n);
        uint32_t placed = DT_SaveToMemory(image.data(), need, sample, "img");
        bool failureMet = proptreetest::allocationCalls() >= n;
        proptreetest::disarm();
        // Checked in each round, the successful last one included: saving must not keep memory in
        // either case.
        ASSERT_EQ(proptreetest::liveBlocks(), live);
        if (!failureMet) {
            EXPECT_EQ(placed, need);
            break;
        }
        // A failed save must not report the full size, or a caller would take the partly filled
        // image for complete.
        EXPECT_LT(placed, need);
    }
    DT_RemoveNode(sample, nullptr);
}

}  // namespace
