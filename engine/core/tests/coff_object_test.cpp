/*
 * Tests the COFF reader against one small object from CoffBuilder, first intact and then damaged.
 * sampleObject() supplies the bytes, and most tests patch a header field or cut the end before
 * calling open(). Damage to the layout must make open() fail with an error text, whereas a bad
 * long name leaves the object open and costs only that symbol its name. The refusal and truncation
 * tests copy the bytes into a heap block of the exact size, because spare vector capacity could
 * hide a read past the end.
 */
#include "core/coff_object.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>

#include "coff_builder.h"

namespace {

// An object with code, data, a relocation, a long name and a file symbol.
std::vector<uint8_t> sampleObject() {
    CoffBuilder b;
    uint16_t text = b.section(".text", {0xB8, 0, 0, 0, 0, 0xC3}, CoffBuilder::kCode);
    b.section(".data", {1, 2, 3, 4}, CoffBuilder::kData);
    // The 5-byte file name is padded to one auxiliary record, so this symbol takes indexes 0 and
    // 1, _decode gets 2 and the long name 3.
    b.symbol(".file", 0, 0xFFFE, 0, 103, {'m', 'o', 'd', '.', 'c'});
    b.symbol("_decode", 0, text, CoffBuilder::kFunction);
    uint32_t counter = b.symbol("_a_rather_long_name", 0, 2);
    // Offset 1 skips the 0xB8 opcode and patches its four operand bytes, 1 to 4, inside the 6-byte
    // section.
    b.relocation(text, 1, counter, coff::kRelocDir32);
    return b.build();
}

// Reads every name and aux record the object offers.
void readEverything(const coff::Object& object) {
    // One buffer serves all the calls, since the names are read only to touch their bytes and are
    // not kept.
    coff::ShortName shortName;
    for (uint32_t i = 0; i < object.symbolCount(); ++i) {
        object.symbolName(i, shortName);
        size_t bytes = 0;
        object.auxRecords(i, bytes);
    }
    for (uint16_t s = 0; s < object.sectionCount(); ++s)
        for (uint32_t r = 0; r < object.relocationCount(s); ++r) object.relocationType(s, r);
}

TEST(CoffObject, ReadsAWellFormedObject) {
    std::vector<uint8_t> bytes = sampleObject();
    coff::Object object;
    ASSERT_TRUE(object.open(bytes.data(), bytes.size())) << object.error();
    EXPECT_EQ(object.machine(), coff::kMachineI386);
    EXPECT_EQ(object.sectionCount(), 2);
    EXPECT_EQ(object.symbolCount(), 4u);  // the file symbol has one aux record
    EXPECT_STREQ(object.sectionName(0).text, ".text");
    EXPECT_EQ(object.sectionRawSize(0), 6u);
    coff::ShortName shortName;
    EXPECT_STREQ(object.symbolName(2, shortName), "_decode");
    EXPECT_STREQ(object.symbolName(3, shortName), "_a_rather_long_name");
    size_t bytesOfAux = 0;
    const uint8_t* aux = object.auxRecords(0, bytesOfAux);
    ASSERT_EQ(bytesOfAux, 18u);
    // The zero padding of the record ends the string here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(aux)), "mod.c");
    EXPECT_EQ(object.relocationSymbol(0, 0), 3u);
    EXPECT_EQ(object.relocationOffset(0, 0), 1u);
}

// One way to damage the sample: apply edits the bytes in place and may also shorten them, and what
// becomes the test's name.
struct Corruption {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
};

class CoffObjectRefuses : public testing::TestWithParam<Corruption> {};

TEST_P(CoffObjectRefuses, MalformedObject) {
    std::vector<uint8_t> bytes = sampleObject();
    GetParam().apply(bytes);
    // An exact-size copy, so that the sanitizers see any read past the end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    coff::Object object;
    EXPECT_FALSE(object.open(exact.get(), bytes.size()));
    EXPECT_NE(object.error(), nullptr);
}

// Reads the relocation pointer at offset 24 of the first section header, which follows the 20-byte
// file header.
size_t relocationTable(const std::vector<uint8_t>& b) { return CoffBuilder::get32(b, 20 + 24); }

// The sample is 216 bytes long: section headers from 20, .text at 100, .data at 106, one
// relocation at 110, four symbol records at 120 and the string table at 192. Several cases sit
// right at a limit: symbol 4 is the first index out of range, and a 4-byte fixup at offset 3 ends
// at 7 in a 6-byte section.
INSTANTIATE_TEST_SUITE_P(
    Table, CoffObjectRefuses,
    testing::Values(
        Corruption{"header cut", [](auto& b) { b.resize(19); }},
        Corruption{"many sections", [](auto& b) { CoffBuilder::put16(b, 2, 0xFFFF); }},
        Corruption{"large optional header", [](auto& b) { CoffBuilder::put16(b, 16, 0xFFFF); }},
        Corruption{"raw data offset beyond", [](auto& b) { CoffBuilder::put32(b, 20 + 20, uint32_t(b.size())); }},
        Corruption{"raw data wraps", [](auto& b) {
                       // In 32 bits the sum of offset and size wraps to 0x10, which would pass a
                       // plain comparison with the file size.
                       CoffBuilder::put32(b, 20 + 20, 0xFFFFFFF0u);
                       CoffBuilder::put32(b, 20 + 16, 0x20);
                   }},
        Corruption{"raw size beyond", [](auto& b) { CoffBuilder::put32(b, 20 + 16, 0x7FFFFFFF); }},
        Corruption{"relocation table beyond", [](auto& b) { CoffBuilder::put32(b, 20 + 24, uint32_t(b.size()) - 4); }},
        Corruption{"relocation count beyond", [](auto& b) { CoffBuilder::put16(b, 20 + 32, 0xFFFF); }},
        Corruption{"relocation symbol out of range", [](auto& b) { CoffBuilder::put32(b, relocationTable(b) + 4, 4); }},
        Corruption{"relocation outside section", [](auto& b) { CoffBuilder::put32(b, relocationTable(b), 3); }},
        Corruption{"relocation offset wraps", [](auto& b) { CoffBuilder::put32(b, relocationTable(b), 0xFFFFFFFEu); }},
        Corruption{"symbol table beyond", [](auto& b) { CoffBuilder::put32(b, 8, uint32_t(b.size()) - 10); }},
        Corruption{"symbol count beyond", [](auto& b) { CoffBuilder::put32(b, 12, 0x10000000); }},
        Corruption{"string table length beyond", [](auto& b) {
                       // The length field follows the four symbol records, at 120 + 72 = 192.
                       CoffBuilder::put32(b, CoffBuilder::get32(b, 8) + 4 * 18, 0x1000);
                   }},
        Corruption{"truncated in the string table", [](auto& b) { b.resize(b.size() - 3); }},
        Corruption{"symbols over the section headers", [](auto& b) { CoffBuilder::put32(b, 8, 40); }},
        Corruption{"relocations over the symbols", [](auto& b) {
                       // Points the relocations at the second symbol record, so the range lies
                       // inside the file but overlaps another table.
                       CoffBuilder::put32(b, 20 + 24, CoffBuilder::get32(b, 8) + 18);
                   }}),
    [](const testing::TestParamInfo<Corruption>& info) {
        std::string name = info.param.what;
        // Test names may hold only letters, digits and underscores, so the spaces are replaced.
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(CoffObject, LongNameOutsideTheStringTableHasNoName) {
    std::vector<uint8_t> bytes = sampleObject();
    size_t symbols = CoffBuilder::get32(bytes, 8);
    // The long name is the symbol at index 3, and its string table offset sits 4 bytes into the
    // record.
    CoffBuilder::put32(bytes, symbols + 3 * 18 + 4, 0x500);  // past the string table
    coff::Object object;
    ASSERT_TRUE(object.open(bytes.data(), bytes.size()));
    coff::ShortName shortName;
    EXPECT_EQ(object.symbolName(3, shortName), nullptr);
}

TEST(CoffObject, UnterminatedLongNameHasNoName) {
    std::vector<uint8_t> bytes = sampleObject();
    bytes.pop_back();  // the terminator of the last long name
    size_t strings = CoffBuilder::get32(bytes, 8) + 4 * 18;
    // The stored length must shrink with the file, from 24 to 23; otherwise open() would refuse
    // the object before the name is looked up.
    CoffBuilder::put32(bytes, strings, uint32_t(bytes.size() - strings));
    coff::Object object;
    ASSERT_TRUE(object.open(bytes.data(), bytes.size()));
    coff::ShortName shortName;
    EXPECT_EQ(object.symbolName(3, shortName), nullptr);
}

// Every byte of the sample belongs to some part of it (the string table
// ends with the last name's terminator), so every shorter copy is refused,
// but for the one that ends with the symbols: an object may omit its string
// table (its long names then have no name). Each copy is exactly as long as
// it claims, so that the sanitizers see any read past its end.
TEST(CoffObject, EveryTruncationIsRefusedAndReadSafely) {
    std::vector<uint8_t> bytes = sampleObject();
    const size_t symbolsEnd = CoffBuilder::get32(bytes, 8) + 4 * 18;
    for (size_t size = 0; size <= bytes.size(); ++size) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
        std::copy(bytes.begin(), bytes.begin() + size, exact.get());
        coff::Object object;
        const bool opened = object.open(exact.get(), size);
        // Only 192 bytes, where the symbols end, and the full 216 open.
        EXPECT_EQ(opened, size == bytes.size() || size == symbolsEnd) << size << " of " << bytes.size() << " bytes";
        if (opened)
            readEverything(object);
        else
            EXPECT_NE(object.error(), nullptr) << size;
    }
}

TEST(CoffObject, AuxRecordsAreClippedToTheSymbolTable) {
    CoffBuilder b;
    b.symbol(".file", 0, 0xFFFE, 0, 103, {'x'});
    std::vector<uint8_t> bytes = b.build();
    // Byte 17 of a symbol record holds its auxiliary count. The table has two records in all, so
    // only one, 18 bytes, can follow the symbol.
    bytes[CoffBuilder::get32(bytes, 8) + 17] = 200;  // claims 200 aux records
    coff::Object object;
    ASSERT_TRUE(object.open(bytes.data(), bytes.size()));
    size_t count = 0;
    object.auxRecords(0, count);
    EXPECT_EQ(count, 18u);
}

}  // namespace
