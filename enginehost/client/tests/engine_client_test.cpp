/*
 * Checks the helpers the engine clients share, with no engine running: error texts looked up by
 * code, an error thrown and caught, and name lists split from and joined into blank-separated
 * strings. The table-driven tests take a new case as one more row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enginehost/client/lyr_engine.h"

namespace {

using EngineClient::joinNames;
using EngineClient::splitNames;

TEST(EngineErrorText, TableAndUnknownCodes) {
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0, "No error"},
        {0x80000000u, "Unexpected error"},
        {0x80000007u, "Invalid argument"},
        {0x8000000Cu, "Out of memory"},
        {0x8000000Fu, "Scan error"},
        {1, "Unknown error"},
        {0x8000000Du, "Unknown error"},
        {0x80000010u, "Unknown error"},
        {0xFFFFFFFFu, "Unknown error"},
    };
    for (const auto& c : cases) EXPECT_STREQ(engineErrorText(c.code), c.text) << std::hex << c.code;
}

TEST(LyrEngineError, CarriesCodeAndOptionalText) {
    try {
        throw LyrEngineError(15, "there are no free servers");
    } catch (const LyrEngineError& e) {
        EXPECT_EQ(e.code, 15);
        EXPECT_EQ(e.text, "there are no free servers");
    }
    EXPECT_TRUE(LyrEngineError(12).text.empty());
}

// A text without blanks needs at least two characters to count as a name, so "x" gives nothing,
// while "a b" still gives two one-letter names.
TEST(ScanResultNames, SplitAtEveryBlankWithTheShortSingleNameRule) {
    const struct {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"x", {}},
        {"ab", {"ab"}},
        {"a b", {"a", "b"}},
        {"Lyr.Test.EICAR Lyr.Test.Appended", {"Lyr.Test.EICAR", "Lyr.Test.Appended"}},
        {"a  b", {"a", "", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitNames(c.text), c.names) << (c.text ? c.text : "(null)");
}

TEST(ScanResultNames, JoinedListsComeBackWhole) {
    const std::vector<std::vector<std::string>> lists = {{}, {"W32.One"}, {"a", "b", "c"}};
    // The round trip holds for these lists; a list of one single-letter name would come back
    // empty.
    for (const auto& list : lists) EXPECT_EQ(splitNames(joinNames(list).c_str()), list);
    EXPECT_EQ(joinNames({"a", "b"}), "a b");
}

}  // namespace
