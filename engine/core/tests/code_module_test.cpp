/*
 * Links small COFF objects, made in memory by CoffBuilder, into a CodeModule and checks what comes
 * of it: section memory, names in the shared symbol table, applied relocations, the messages sent
 * and the routines that can be called. A link places the sections, goes through the symbols and
 * then applies the relocations; if it fails, the module and the table hold nothing from it. Tests
 * that run linked code seal the pages after linking and before the call. Link answers 1 for
 * success and 0 for failure.
 */
#include "core/code_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "code_pages_fixture.h"
#include "coff_builder.h"
#include "core/coff_object.h"
#include "core/linker_messages.h"
#include "core/record_fields.h"
#include "core/symbol_table.h"
#include "linker_test_sink.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace msg = engine_message;

// mov eax, value; ret
Bytes returns(uint32_t value) {
    // B8 takes a 32-bit value, low byte first, and C3 returns. Each routine is 6 bytes long, so
    // routines placed one after another begin at 0, 6 and 12.
    return {0xB8, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24), 0xC3};
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CodeModuleTest : public testing::Test {
protected:
    void SetUp() override {
        clearMessages();
        module.setSymbolTable(&table);
        workArea.assign(kWorkAreaSize, 0);
    }

    // The object is not const because linking writes to it: relocation counts of sections that are
    // left out are set to 0.
    int link(Bytes& object) { return module.link(object.data(), object.size(), pages.get()); }
    // Links a second module against the same symbol table and pages, for tests in which modules
    // meet.
    int link(CodeModule& other, Bytes& object) {
        other.setSymbolTable(&table);
        return other.link(object.data(), object.size(), pages.get());
    }

    // Makes the work area describe an object of the given kind and options.
    void describeObject(uint16_t kind, uint32_t options) {
        // The kind is 16 bits at +2 of the descriptor and the options are 32 bits at +4. The work
        // area holds only a pointer to it, at 38428, so the descriptor is a member and lives
        // through the call.
        descriptor.assign(64, 0);
        writeU16(&descriptor[2], kind);
        writeU32(&descriptor[4], options);
        storePointer(&workArea[38428], descriptor.data());
    }

    static constexpr size_t kWorkAreaSize = 39000;
    // Members go in reverse order, so the module is destroyed before the table and the pages. Its
    // destructor takes its names out of the table, which must still exist then.
    CodePagesFixture pages;
    SymbolTable table;
    CodeModule module;
    Bytes workArea;
    Bytes descriptor;
};

TEST_F(CodeModuleTest, OtherMachineFailsWithOnlyUnloadAndEndMessages) {
    CoffBuilder b;
    // 0x8664 is the COFF machine number for x64. Everything else in the object is in order, so the
    // refusal comes from the machine alone.
    b.machine = 0x8664;
    uint16_t text = b.section(".text", returns(1), CoffBuilder::kCode);
    b.symbol("_decode", 0, text, CoffBuilder::kFunction);
    Bytes object = b.build();
    EXPECT_EQ(link(object), 0);
    // A failed link still ends with kStepDone, so whoever follows the messages sees every link
    // come to an end.
    EXPECT_EQ(sentNumbers(), (std::vector<unsigned>{msg::kYield, msg::kStepDone}));
    EXPECT_FALSE(module.hasDetection());
    EXPECT_EQ(module.sectionCount(), 0);
}

TEST_F(CodeModuleTest, DetectionIsTheLaterOfDecodeAndJmpAndCureIsCure) {
    CoffBuilder b;
    uint16_t text = b.section(".text", concat(concat(returns(11), returns(22)), returns(33)), CoffBuilder::kCode);
    b.symbol("_decode", 0, text, CoffBuilder::kFunction);
    // Follows _decode in the symbol table and so replaces it as the detection routine: mode 0
    // answers 22 and not 11. Mode 1 runs _cure at offset 12 and answers 33.
    b.symbol("_jmp", 6, text, CoffBuilder::kFunction);
    b.symbol("_cure", 12, text, CoffBuilder::kFunction);
    Bytes object = b.build();
    ASSERT_EQ(link(object), 1);
    // Linking writes to the pages, so they are sealed only once the relocations are in.
    pages.seal();
    EXPECT_EQ(module.call(workArea.data(), 0), 22);
    EXPECT_EQ(module.call(workArea.data(), 1), 33);
    EXPECT_EQ(table.find("_decode"), nullptr);  // routines are not published
    EXPECT_EQ(sentWith(msg::kStepDone).size(), 1u);
}

// The leading underscore decides whether a name is published, not the storage class: "_static" is
// found although it is static, and "plain" is not although it is external.
TEST_F(CodeModuleTest, PublishesUnderscoreNamesOnlyStaticOnesToo) {
    CoffBuilder b;
    uint16_t data = b.section(".data", {1, 2, 3, 4, 5, 6, 7, 8}, CoffBuilder::kData);
    b.symbol("_exported", 0, data);
    b.symbol("_static", 4, data, 0, CoffBuilder::kStatic);
    b.symbol("plain", 4, data);
    Bytes object = b.build();
    ASSERT_EQ(link(object), 1);
    uint8_t* exported = static_cast<uint8_t*>(table.find("_exported"));
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(exported[0], 1);
    uint8_t* statik = static_cast<uint8_t*>(table.find("_static"));
    ASSERT_NE(statik, nullptr);
    EXPECT_EQ(statik, exported + 4);
    EXPECT_EQ(table.find("plain"), nullptr);
    // The owner is what lets unload find the names that belong to this module.
    EXPECT_EQ(table.entryAt(0)->owner, &module);
}

TEST_F(CodeModuleTest, CommonBlockGetsOwnStorageUnderItsName) {
    CoffBuilder b;
    uint16_t data = b.section(".data", Bytes(4, 0), CoffBuilder::kData);
    // In COFF, section 0 with a value that is not 0 means a common block, and the value is its
    // size: 16 bytes here. With the value 0 it would be an import.
    uint32_t common = b.symbol("_Table", 16, 0);
    b.relocation(data, 0, common, coff::kRelocDir32);
    Bytes object = b.build();
    ASSERT_EQ(link(object), 1);
    ASSERT_EQ(table.size(), 1);
    const SymbolEntry* entry = table.entryAt(0);
    EXPECT_STREQ(entry->name, "_Table");
    EXPECT_EQ(entry->storageSize, 16);
    EXPECT_EQ(entry->owner, &module);
    // The relocation has put the block's address into the first bytes of .data, so code and table
    // refer to the same storage.
    EXPECT_EQ(readPointer(module.sectionAt(0)->memory), entry->value);
}

TEST_F(CodeModuleTest, RelocationsAddTheSymbolAndPcRelativeOnesSubtractThePlace) {
    static uint32_t target = 0;
    // A null owner marks a name that belongs to no module. The import below has section 0 and
    // value 0, and is resolved from this entry.
    table.add("_target", &target, nullptr, 0);
    CoffBuilder b;
    Bytes data(16, 0);
    data[8] = 0x10;  // an addend already in place for the absolute relocation
    uint16_t section = b.section(".data", data, CoffBuilder::kData);
    uint32_t symbol = b.symbol("_target", 0, 0, CoffBuilder::kFunction);
    b.relocation(section, 0, symbol, coff::kRelocRel32);
    b.relocation(section, 4, symbol, coff::kRelocDir32NB);
    b.relocation(section, 8, symbol, coff::kRelocDir32);
    Bytes object = b.build();
    ASSERT_EQ(link(object), 1);
    uint8_t* memory = module.sectionAt(0)->memory;
    uint32_t s = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&target));
    uint32_t p = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory));
    // The place counts from the end of its 4-byte field, hence the 4: a target at 0x5000 and a
    // field at 0x4000 give 0xFFC.
    EXPECT_EQ(readU32(memory), s - p - 4);
    // No image base is taken off here, so this type yields the full address.
    EXPECT_EQ(readU32(memory + 4), s);
    // The value already in the field is an addend: 0x10 is kept and the address is added to it.
    EXPECT_EQ(readU32(memory + 8), s + 0x10);
}

TEST_F(CodeModuleTest, SectionWithoutDataIsFilledWithZeroCharacters) {
    CoffBuilder b;
    b.emptySection(".bss", 12);
    Bytes object = b.build();
    ASSERT_EQ(link(object), 1);
    ASSERT_EQ(module.sectionCount(), 1);
    // The filler is the character '0' (0x30), not a zero byte, so a 32-bit variable in such a
    // section starts as 0x30303030.
    EXPECT_EQ(Bytes(module.sectionAt(0)->memory, module.sectionAt(0)->memory + 12), Bytes(12, 0x30));
}

TEST_F(CodeModuleTest, DirectiveAndDebugSectionsAreLeftOut) {
    // Their relocations are dropped, neither applied nor reported.
    CoffBuilder b;
    uint16_t drectve = b.section(".drectve", {'-', 'x', ' ', ' '}, CoffBuilder::kData);
    uint16_t debug = b.section(".debug$S", Bytes(8, 0), CoffBuilder::kData);
    uint32_t local = b.symbol("local", 0, drectve, 0, CoffBuilder::kStatic);
    b.relocation(drectve, 0, local, coff::kRelocDir32);
    // Type 99 would bring a kRelocationUnsupported message if this relocation were looked at, so
    // the silence checked below shows that it is not.
    b.relocation(debug, 0, local, 99);
    Bytes object = b.build();
    ASSERT_EQ(link(object), 1);
    // Sections left out still count and keep their place without memory, so the section numbers in
    // symbols stay right.
    ASSERT_EQ(module.sectionCount(), 2);
    EXPECT_EQ(module.sectionAt(0)->memory, nullptr);
    EXPECT_EQ(module.sectionAt(1)->memory, nullptr);
    EXPECT_TRUE(sentWith(msg::kRelocationUnsupported).empty());
    // After the 20-byte file header come section headers of 40 bytes each, with the relocation
    // count at +32. Linking has set both counts to 0 in the object itself.
    EXPECT_EQ(readU16(&object[20 + 32]), 0);
    EXPECT_EQ(readU16(&object[20 + 40 + 32]), 0);
}

TEST_F(CodeModuleTest, UnresolvedImportFailsAndLeavesNothing) {
    CoffBuilder b;
    uint16_t text = b.section(".text", returns(1), CoffBuilder::kCode);
    b.symbol("_decode", 0, text, CoffBuilder::kFunction);
    b.symbol("_exported", 1, text, CoffBuilder::kFunction);
    // Value 8 makes this a common block, so it needs no definition elsewhere. The import after it,
    // with value 0, is the only cause of the failure.
    b.symbol("_common", 8, 0);
    b.symbol("_Missing_Function", 0, 0, CoffBuilder::kFunction);
    Bytes object = b.build();
    EXPECT_EQ(link(object), 0);
    ASSERT_EQ(sentWith(msg::kSymbolUnresolved).size(), 1u);
    EXPECT_EQ(sentWith(msg::kSymbolUnresolved)[0].text, "_Missing_Function");
    EXPECT_EQ(sentNumbers().back(), msg::kStepDone);
    EXPECT_EQ(module.sectionCount(), 0);
    // Names published before the missing import was met are taken back as well, so no entry points
    // into freed sections.
    EXPECT_EQ(table.size(), 0);
    EXPECT_FALSE(module.hasDetection());
}

TEST_F(CodeModuleTest, UnsupportedRelocationIsReportedAndLeftAlone) {
    static uint32_t target = 0;
    table.add("_target", &target, nullptr, 0);
    CoffBuilder b;
    uint16_t section = b.section(".data", {0xAA, 0xBB, 0xCC, 0xDD}, CoffBuilder::kData);
    uint32_t symbol = b.symbol("_target", 0, 0, CoffBuilder::kFunction);
    b.relocation(section, 0, symbol, 0x11);
    Bytes object = b.build();
    // Unlike a missing symbol, an unsupported type does not fail the link. The message names the
    // symbol and the four bytes stay as they were.
    EXPECT_EQ(link(object), 1);
    ASSERT_EQ(sentWith(msg::kRelocationUnsupported).size(), 1u);
    EXPECT_EQ(sentWith(msg::kRelocationUnsupported)[0].text, "_target");
    EXPECT_EQ(readU32(module.sectionAt(0)->memory), 0xDDCCBBAAu);
}

TEST_F(CodeModuleTest, RedefinitionWinsAndEarlierStorageStaysValid) {
    // Each object asks for a common block "_Shared" and stores its address in .data, which later
    // shows the block a module was bound to.
    auto commonUser = [] {
        CoffBuilder b;
        uint16_t data = b.section(".data", Bytes(4, 0), CoffBuilder::kData);
        uint32_t common = b.symbol("_Shared", 4, 0);
        b.relocation(data, 0, common, coff::kRelocDir32);
        return b.build();
    };
    Bytes first = commonUser();
    Bytes second = commonUser();
    CodeModule other;
    ASSERT_EQ(link(first), 1);
    ASSERT_EQ(link(other, second), 1);
    ASSERT_EQ(sentWith(msg::kSymbolReplaced).size(), 1u);
    EXPECT_EQ(sentWith(msg::kSymbolReplaced)[0].text, "_Shared");
    int32_t* firstBlock = static_cast<int32_t*>(readPointer(module.sectionAt(0)->memory));
    int32_t* secondBlock = static_cast<int32_t*>(readPointer(other.sectionAt(0)->memory));
    // Lookups now find the newer block, while the first module keeps the address it was given when
    // it was linked. Replacing a name must therefore not release the older storage.
    EXPECT_EQ(table.find("_Shared"), secondBlock);
    EXPECT_NE(firstBlock, secondBlock);
    *firstBlock = 5;  // the first module's code still uses its block
    EXPECT_EQ(*firstBlock, 5);
    other.unload();
    module.unload();
    // Each module removes its own entry, the replaced one included, so nothing is left after both
    // are unloaded.
    EXPECT_EQ(table.size(), 0);
}

TEST_F(CodeModuleTest, SourceFileSymbolIsReportedWithTheModule) {
    CoffBuilder b;
    // Section 0xFFFE is -2, which COFF uses for debugging symbols. The file name is not the
    // symbol's name but follows it in auxiliary records.
    b.symbol(".file", 0, 0xFFFE, 0, coff::kStorageClassFile, {'p', 'r', 'o', 'b', 'e', '.', 'c'});
    Bytes object = b.build();
    ASSERT_EQ(link(object), 1);
    std::vector<SentMessage> reports = sentWith(msg::kSourceFile);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "probe.c");
    EXPECT_EQ(reports[0].module, &module);
}

TEST_F(CodeModuleTest, LongSourceFileNameIsCutAndUnterminatedOneEndsWithItsRecords) {
    CoffBuilder b;
    // An auxiliary record is 18 bytes, as long as a symbol. The 720 characters are cut to 511 in
    // the report.
    Bytes longName(40 * 18, 'n');  // 720 bytes over 40 aux records, no terminator
    b.symbol(".file", 0, 0xFFFE, 0, coff::kStorageClassFile, longName);
    // Fills its one record completely and has no terminator, so the reader must stop after 18
    // bytes and not run into what follows.
    b.symbol(".file", 0, 0xFFFE, 0, coff::kStorageClassFile, Bytes(18, 'm'));
    Bytes object = b.build();
    ASSERT_EQ(link(object), 1);
    std::vector<SentMessage> reports = sentWith(msg::kSourceFile);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].text, std::string(511, 'n'));
    EXPECT_EQ(reports[1].text, std::string(18, 'm'));
    EXPECT_EQ(reports[1].module, &module);
}

TEST_F(CodeModuleTest, CallHonoursKindModeAndReportOption) {
    // Without a routine the answers are fixed codes, one for detection and one for cure, so
    // callers can tell them from a routine's own result.
    EXPECT_EQ(module.call(workArea.data(), 0), CodeModule::kNoDetection);
    EXPECT_EQ(module.call(workArea.data(), 1), CodeModule::kNoCure);
    CoffBuilder b;
    uint16_t text = b.section(".text", returns(7), CoffBuilder::kCode);
    b.symbol("_decode", 0, text, CoffBuilder::kFunction);
    Bytes object = b.build();
    ASSERT_EQ(link(object), 1);
    pages.seal();
    // A mode that is neither 0 nor 1 runs nothing, even though a detection routine is present.
    EXPECT_EQ(module.call(workArea.data(), 5), CodeModule::kNoDetection);

    describeObject(64, 0);
    // Set to all ones so that the clearing can be seen: for kind 64 the routine is skipped, and
    // the call itself sets this word to 0.
    writeU32(&workArea[5120], 0xFFFFFFFF);
    EXPECT_EQ(module.call(workArea.data(), 0), CodeModule::kNoRoutinesForKind);
    EXPECT_EQ(readU32(&workArea[5120]), 0u);

    // This option has the call report before and after the routine. The report before it carries
    // the module, so a crash or hang can be put down to it.
    describeObject(0, 0x1000000);
    clearMessages();
    EXPECT_EQ(module.call(workArea.data(), 0), 7);
    EXPECT_EQ(sentNumbers(), (std::vector<unsigned>{msg::kYield, msg::kBeforeDetection, msg::kAfterDetection}));
    EXPECT_EQ(sentMessages()[1].data, &module);
}

TEST_F(CodeModuleTest, UnloadRemovesSectionsNamesAndRoutines) {
    CoffBuilder b;
    uint16_t text = b.section(".text", returns(7), CoffBuilder::kCode);
    b.symbol("_decode", 0, text, CoffBuilder::kFunction);
    b.symbol("_helper", 0, text, CoffBuilder::kFunction);
    Bytes object = b.build();
    table.add("_engine", &workArea, nullptr, 0);
    ASSERT_EQ(link(object), 1);
    // "_engine" and "_helper"; "_decode" is kept as a routine and not published.
    EXPECT_EQ(table.size(), 2);
    module.unload();
    EXPECT_EQ(module.sectionCount(), 0);
    // Only names owned by the module go. "_engine" has no owner and stays for the modules that
    // follow.
    EXPECT_EQ(table.size(), 1);
    EXPECT_EQ(module.call(workArea.data(), 0), CodeModule::kNoDetection);
}

TEST_F(CodeModuleTest, OversizedBlocksWithoutDataAreRefused) {
    CoffBuilder big;
    // These sizes come from the object and have no bytes in the file behind them, so the file's
    // length cannot bound them. One byte over the limit is enough to be refused.
    big.emptySection(".bss", CodeModule::kMaxEmptySection + 1);
    Bytes object = big.build();
    EXPECT_EQ(link(object), 0);
    CoffBuilder common;
    common.symbol("_Huge", CodeModule::kMaxCommonBlock + 1, 0);
    object = common.build();
    EXPECT_EQ(link(object), 0);
    // A common block that is too large is reported in the same way as a symbol that could not be
    // resolved.
    EXPECT_EQ(sentWith(msg::kSymbolUnresolved).back().text, "_Huge");
}

TEST_F(CodeModuleTest, MalformedObjectsFailCleanly) {
    CoffBuilder b;
    uint16_t text = b.section(".text", returns(1), CoffBuilder::kCode);
    b.symbol("_decode", 0, text, CoffBuilder::kFunction);
    // Longer than the 8 bytes a symbol record has for a name, so it goes to the string table and
    // its record holds an offset that can be spoilt.
    uint32_t self = b.symbol("_a_long_exported_name", 0, text, CoffBuilder::kFunction);
    b.relocation(text, 1, self, coff::kRelocDir32);
    const Bytes good = b.build();
    // The file header keeps the position of the symbol table at offset 8.
    const size_t symbols = readU32(&good[8]);
    // In order: half the file; section data at the very end; relocations that begin 2 bytes before
    // the end; a relocation for symbol 99; a name offset outside the string table (second symbol,
    // 18 bytes on); and a symbol table at the end of the file.
    std::vector<std::function<void(Bytes&)>> corruptions = {
        [](Bytes& o) { o.resize(o.size() / 2); },
        [](Bytes& o) { writeU32(&o[20 + 20], uint32_t(o.size())); },
        [](Bytes& o) { writeU32(&o[20 + 24], uint32_t(o.size()) - 2); },
        [](Bytes& o) { writeU32(&o[readU32(&o[20 + 24]) + 4], 99); },
        [symbols](Bytes& o) { writeU32(&o[symbols + 18 + 4], 0x7FFF); },  // long name off the table
        [](Bytes& o) { writeU32(&o[8], uint32_t(o.size())); },
    };
    for (size_t i = 0; i < corruptions.size(); ++i) {
        Bytes object = good;
        corruptions[i](object);
        // A block of exactly the object's size lets a memory checker catch any read past the end.
        // A vector that was cut down keeps its old capacity and would hide it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[object.size()]);
        std::copy(object.begin(), object.end(), exact.get());
        clearMessages();
        EXPECT_EQ(module.link(exact.get(), object.size(), pages.get()), 0) << i;
        // The same module is used for all cases, so each failure must also leave it fit for the
        // next link.
        EXPECT_EQ(module.sectionCount(), 0) << i;
        EXPECT_EQ(table.size(), 0) << i;
        EXPECT_EQ(sentNumbers().back(), msg::kStepDone) << i;
    }
}

TEST_F(CodeModuleTest, YieldsPerSectionAndEveryTwentiethSymbolAndRelocation) {
    CoffBuilder b;
    uint16_t data = b.section(".data", Bytes(100, 0), CoffBuilder::kData);
    b.emptySection(".bss", 4);
    uint32_t first = 0;
    // 41 symbols have the indices 0 to 40, just enough for a third yield at 40.
    for (int i = 0; i < 41; ++i) {
        uint32_t index = b.symbol("s" + std::to_string(i), 0, data, 0, CoffBuilder::kStatic);
        if (i == 0) first = index;
    }
    // 21 relocations reach index 20 and so a second yield. The last one lies at offset 80 and fits
    // the 100 bytes of data.
    for (uint32_t r = 0; r < 21; ++r) b.relocation(data, r * 4, first, coff::kRelocDir32);
    Bytes object = b.build();
    ASSERT_EQ(link(object), 1);
    // 2 sections placed, symbols 0, 20 and 40, then per section with memory 1
    // plus relocations 0 and 20 of the first.
    EXPECT_EQ(sentWith(msg::kYield).size(), 2u + 3u + 2u + 2u);
    EXPECT_EQ(sentNumbers().back(), msg::kStepDone);
}

TEST_F(CodeModuleTest, DestroyedModuleTakesItsNamesAlong) {
    {
        CodeModule transient;
        CoffBuilder b;
        uint16_t data = b.section(".data", Bytes(4, 1), CoffBuilder::kData);
        b.symbol("_gone", 0, data);
        Bytes object = b.build();
        ASSERT_EQ(link(transient, object), 1);
        // Checked while the module exists, so that the null below can only come from its
        // destruction, which cleans up without a call to unload.
        EXPECT_NE(table.find("_gone"), nullptr);
    }
    EXPECT_EQ(table.find("_gone"), nullptr);
}

}  // namespace
