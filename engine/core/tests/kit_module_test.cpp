// Links a module of the base kit, compiled from C by the kit's module
// builder, and runs it: calls from the module into the engine must land
// exactly, with their arguments, and data must be where the module expects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "code_pages_fixture.h"
#include "core/base_memory.h"
#include "core/base_printf.h"
#include "core/code_module.h"
#include "core/linker_messages.h"
#include "core/record_fields.h"
#include "core/symbol_table.h"
#include "kit_module_file.h"
#include "linker_test_sink.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The test's stand-in for the engine's check-sum function: records how it
// was called and answers with a value the module's result depends on.
const void* g_sumData = nullptr;
// Starts at -1, a value the module has no reason to pass, and SetUp() puts it back before each
// test.
int32_t g_sumCount = -1;

// Each byte is added after the running sum is multiplied by 31, in unsigned arithmetic that wraps:
// 'M' (77) and 'Z' (90) give 77 * 31 + 90 = 2477. A count of zero gives 0 without reading the
// data.
LYR_BASE_CALLABLE uint32_t testCheckSum(const void* data, int32_t count) {
    g_sumData = data;
    g_sumCount = count;
    uint32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum = sum * 31 + static_cast<const uint8_t*>(data)[i];
    return sum;
}

// Gives each test a fresh module and a symbol table with the engine symbols that link() resolves
// against. Members are destroyed in reverse order, so the module goes before the table it points
// to and the pages it was linked into.
class KitModuleTest : public testing::Test {
protected:
    void SetUp() override {
        clearMessages();
        g_sumData = nullptr;
        g_sumCount = -1;
        std::memset(header, 0, sizeof header);
        // The literal has zero bytes after 0x90, so it is copied by length; a string copy would
        // stop after three characters.
        std::memcpy(header, "MZ\x90\x00\x03\x00\x00\x00", 8);
        table.add("_Header", header, nullptr, 0);
        table.add("_Printf", reinterpret_cast<void*>(&Printf), nullptr, 0);
        table.add("_Check_Sum", reinterpret_cast<void*>(&testCheckSum), nullptr, 0);
        module.setSymbolTable(&table);
        workArea.assign(39000, 0);
    }

    uint8_t header[1024];
    CodePagesFixture pages;
    SymbolTable table;
    CodeModule module;
    Bytes workArea;
};

TEST_F(KitModuleTest, ProbeLinksRunsAndCallsTheEngine) {
    Bytes object = kitModule("link_probe");
    ASSERT_FALSE(object.empty()) << "the base kit's link_probe module was not built";
    ASSERT_EQ(module.link(object.data(), object.size(), pages.get()), 1);
    // Sealing comes after the last link() and before the first call(). Data stays writable
    // afterwards: the test later stores 10 through version.
    pages.seal();
    EXPECT_TRUE(sentWith(engine_message::kSymbolUnresolved).empty());
    EXPECT_TRUE(sentWith(engine_message::kRelocationUnsupported).empty());

    int32_t* version = static_cast<int32_t*>(table.find("_Probe_Version"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(*version, 3);
    int32_t* calls = static_cast<int32_t*>(table.find("_Probe_Calls"));
    ASSERT_NE(calls, nullptr);

    uint32_t sum = testCheckSum(header, 8);
    clearMessages();
    int32_t first = module.call(workArea.data(), 0);
    EXPECT_EQ(g_sumData, header);
    EXPECT_EQ(g_sumCount, 8);
    EXPECT_EQ(*calls, 2);
    // The result combines version 3, a call counter of 2 and run 1. After the second run the same
    // formula takes version 10, counter 4 and run 2, so a module that lost its state or read a
    // private copy of the version would miss it.
    EXPECT_EQ(uint32_t(first), ((sum ^ 0x5A5Au) + 3) + 2 + 1);
    std::vector<SentMessage> printed = sentWith(engine_message::kPrint);
    ASSERT_EQ(printed.size(), 1u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "probe sum=%08x runs=1", sum);
    EXPECT_EQ(printed[0].text, expected);

    // State persists between calls; exported data is shared with the engine.
    *version = 10;
    int32_t second = module.call(workArea.data(), 0);
    EXPECT_EQ(uint32_t(second), ((sum ^ 0x5A5Au) + 10) + 4 + 2);
    EXPECT_EQ(module.call(workArea.data(), 1), 102);
    // The prints of the earlier runs are still recorded, so the newest one is read.
    EXPECT_EQ(sentWith(engine_message::kPrint).back().text, "cure 2");
}

TEST_F(KitModuleTest, ProbeWithoutTheEngineFunctionsIsRefused) {
    // Passing true makes find() drop the symbol as well, so link() has nothing to bind this name
    // to.
    table.find("_Check_Sum", true);
    Bytes object = kitModule("link_probe");
    ASSERT_FALSE(object.empty());
    EXPECT_EQ(module.link(object.data(), object.size(), pages.get()), 0);
    ASSERT_EQ(sentWith(engine_message::kSymbolUnresolved).size(), 1u);
    EXPECT_EQ(sentWith(engine_message::kSymbolUnresolved)[0].text, "_Check_Sum");
    EXPECT_EQ(table.find("_Probe_Version"), nullptr);
}

TEST_F(KitModuleTest, ModulesReachEachOthersExports) {
    uint8_t pageA[1024] = {};
    table.add("_Page_A", pageA, nullptr, 0);
    Bytes probe = kitModule("link_probe");
    Bytes tables = kitModule("data_table");
    ASSERT_FALSE(tables.empty()) << "the base kit's data_table module was not built";
    // The probe is linked first so that its export is in the shared table when the second module's
    // references are resolved.
    ASSERT_EQ(module.link(probe.data(), probe.size(), pages.get()), 1);
    CodeModule second;
    second.setSymbolTable(&table);
    ASSERT_EQ(second.link(tables.data(), tables.size(), pages.get()), 1);
    pages.seal();

    void** entries = static_cast<void**>(table.find("_Table_Entries"));
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries[0], header);
    EXPECT_EQ(entries[1], pageA);
    EXPECT_EQ(entries[3], table.find("_Probe_Version"));
    EXPECT_EQ(second.call(workArea.data(), 0), 42 + 3);  // _jmp is the detection routine
    // Unloading takes out the second module's exports and leaves those of the first.
    second.unload();
    EXPECT_EQ(table.find("_Table_Entries"), nullptr);
    EXPECT_NE(table.find("_Probe_Version"), nullptr);
}

}  // namespace
