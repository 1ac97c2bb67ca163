/*
 * Checks the vendor file, a signed property tree that lists extra public keys, by writing it with
 * the kit and reading it with the engine's tree loader and signature check. The fixture supplies
 * the writing, checking and listing helpers. One test follows the good file through to a check
 * with a listed key, a parameterized one covers the damaged variants, and the last runs the
 * command-line tool.
 */
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit_keys.h"
#include "kit_signer.h"
#include "kit_vendorfile.h"
#include "sign/sign.h"
#include "testsupport/tempdir.h"
#include "tree/proptree.h"
#include "tree/treestream.h"

namespace {

using lyrkit::VendorVariant;

class VendorFileTest : public ::testing::Test {
protected:
    // Gives the tree code its allocator before a test loads anything.
    void SetUp() override { DT_SetMemoryFunctions(std::malloc, std::free); }

    std::string write(VendorVariant variant, const std::vector<std::string>& keys = lyrkit::kitExtraKeyTexts()) {
        std::string path = m_Dir.file(lyrkit::kVendorFileName);
        lyrkit::writeVendorFile(path, keys, variant);
        return path;
    }

    // No keys are passed, so a good result can come only from the built-in key.
    static bool signedByBuiltinKey(const std::string& path) {
        return Sign_check_file(path.c_str(), 1, nullptr, 0, 0) == SIGN_OK;
    }

    // The keys as the engine copies them out: the size asked first, then
    // each element into a buffer of exactly that size.
    static std::vector<std::string> listedKeys(DT_Node* root) {
        // The path is a list of node ids ended by 0.
        const uint32_t path[] = {lyrkit::kVendorKeysId, 0};
        DT_Record* keys = DT_GetNodeRecord(root, path);
        std::vector<std::string> texts;
        for (uint32_t i = 0; i < DT_GetArrayCount(keys); ++i) {
            // A null buffer of size 0 asks for the length. The '?' filling makes bytes the second
            // call leaves unwritten show up in the comparison.
            std::string text(DT_GetArrayItem(keys, i, nullptr, 0), '?');
            EXPECT_EQ(DT_GetArrayItem(keys, i, text.data(), static_cast<uint32_t>(text.size())), text.size());
            texts.push_back(text);
        }
        return texts;
    }

    testsupport::TempDir m_Dir;
};

TEST_F(VendorFileTest, SignedFileListsTheKeysUnderTheVendorRoot) {
    std::string path = write(VendorVariant::Signed);
    EXPECT_TRUE(signedByBuiltinKey(path));
    DT_Node* root = nullptr;
    ASSERT_EQ(DT_LoadFromFile(path.c_str(), &root), 1);
    EXPECT_EQ(DT_GetNodeId(root, nullptr), lyrkit::kVendorRootId);
    std::vector<std::string> expected;
    // The stored elements include their terminating zero, which has to be part of the expected
    // strings too.
    for (const std::string& text : lyrkit::kitExtraKeyTexts()) expected.push_back(text + '\0');
    EXPECT_EQ(listedKeys(root), expected);
    DT_RemoveNode(root, nullptr);

    // A file signed with a listed key passes the check with that key.
    std::string data = m_Dir.file("data.bin");
    FILE* out = std::fopen(data.c_str(), "wb");
    std::fputs("base data", out);
    // Closing flushes the data to disk; signFile opens the file by its path and would otherwise
    // miss it.
    std::fclose(out);
    lyrkit::signFile(data, {&lyrkit::kitKey(lyrkit::KitKey::A)});
    // The key goes to the check as a C string, which the stored zero already ends.
    const void* keys[] = {expected[0].c_str()};
    EXPECT_EQ(Sign_check_file(data.c_str(), 0, keys, 1, 0), SIGN_OK);
}

// Signature and loading are judged separately, since a variant may fail one and pass the other.
struct VariantCase {
    VendorVariant variant;
    bool signedOk;
    bool loads;
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << static_cast<int>(c.variant); }

class VendorVariantTest : public VendorFileTest, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(VendorVariantTest, VariantsFailWhereTheyShould) {
    std::string path = write(GetParam().variant);
    EXPECT_EQ(signedByBuiltinKey(path), GetParam().signedOk);
    DT_Node* root = nullptr;
    EXPECT_EQ(DT_LoadFromFile(path.c_str(), &root), GetParam().loads ? 1 : 0);
    // This variant is signed and loads, so the root id is the one thing that gives it away.
    if (GetParam().variant == VendorVariant::WrongRoot) {
        EXPECT_NE(DT_GetNodeId(root, nullptr), lyrkit::kVendorRootId);
    }
    DT_RemoveNode(root, nullptr);
}

// The last three variants carry a valid signature yet do not load: their signature covers the
// damaged bytes, so the tree loader has to catch the damage itself.
INSTANTIATE_TEST_SUITE_P(Variants, VendorVariantTest,
    ::testing::Values(VariantCase{VendorVariant::Unsigned, false, true},
                      VariantCase{VendorVariant::BadSignature, false, true},
                      VariantCase{VendorVariant::WrongRoot, true, true},
                      VariantCase{VendorVariant::BadMagic, true, false},
                      VariantCase{VendorVariant::CorruptStream, true, false},
                      VariantCase{VendorVariant::Truncated, true, false}),
    [](const ::testing::TestParamInfo<VariantCase>& info) {
        for (const auto& [name, variant] : lyrkit::vendorVariantNames())
            if (variant == info.param.variant) {
                std::string id;
                // Test names may not contain '-', so it is dropped from the variant's name.
                for (char c : name) if (c != '-') id += c;
                return id;
            }
        return std::string("unknown");
    });

TEST_F(VendorFileTest, ToolWritesTheSignedFile) {
    std::string path = m_Dir.file("tool.vnd");
    std::string command = std::string(LYR_BINARY_DIR) + "/testkit/basekit/lyrkit_vendor -k B -o " + path;
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(signedByBuiltinKey(path));
    DT_Node* root = nullptr;
    ASSERT_EQ(DT_LoadFromFile(path.c_str(), &root), 1);
    // -k B alone lists one key, the second of the kit's extra keys.
    EXPECT_EQ(listedKeys(root), std::vector<std::string>{lyrkit::kitExtraKeyTexts()[1] + '\0'});
    DT_RemoveNode(root, nullptr);
    std::string bad = std::string(LYR_BINARY_DIR) + "/testkit/basekit/lyrkit_vendor -v nonsense -o " + path +
                      " 2>/dev/null";
    // An unknown variant name must end in a failing exit status.
    EXPECT_NE(std::system(bad.c_str()), 0);
}

}  // namespace
