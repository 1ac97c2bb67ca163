/*
 * Checks the base writer by reading its bytes back at fixed offsets and, for packed records,
 * through the engine's own decoder and checksum. A small three-record base from smallBase serves
 * both the layout test and the damage test. The other tests look at single pieces: packing, the
 * position XOR, module and name records, and table entries. Because offsets are written out as
 * numbers, a change of the file format has to be made here as well.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base_writer.h"
#include "core/calc_sum.h"
#include "core/lz_unpack.h"
#include "core/record_fields.h"

namespace {

using basekit::Bytes;

// The output buffer has exactly the expected size, and the count the decoder returns must match
// it, so a stream that yields fewer bytes fails here even before the contents are compared.
Bytes unpack(Bytes stream, size_t size) {
    Bytes out(size);
    int32_t produced = lzUnpack(stream.data(), stream.size(), out.data(), out.size());
    EXPECT_EQ(produced, int32_t(size));
    return out;
}

// Packed records are stored with a position XOR on top of the compression, so the XOR has to be
// undone before the decoder can read the stream.
TEST(PackedRecordTest, EngineDecoderRestoresTheStepBytes) {
    Bytes data;
    for (int i = 0; i < 400; ++i) {
        // The lines repeat after 37 steps, which gives the packer long matches and makes the bound
        // of a quarter of the size reachable.
        std::string line = "Virus.Win32.Sample" + std::to_string(i % 37) + "\n";
        data.insert(data.end(), line.begin(), line.end());
    }
    Bytes stored = basekit::packedRecordBytes(data);
    EXPECT_LT(stored.size(), data.size() / 4);
    basekit::xorByPosition(stored);
    EXPECT_EQ(unpack(stored, data.size()), data);
}

// Zero bytes show the XOR value itself: position 255 gives 255, and position 257 gives 1 because
// only the low byte counts. Applying the step a second time restores the input, so the same
// function both encodes and decodes.
TEST(XorByPositionTest, StepsBytesByTheLowByteOfTheirPosition) {
    Bytes bytes(300, 0);
    basekit::xorByPosition(bytes);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[255], 255);
    EXPECT_EQ(bytes[257], 1);
    basekit::xorByPosition(bytes);
    EXPECT_EQ(bytes, Bytes(300, 0));
}

// Holds one record of each kind: names, a table marked as packed, and modules. The table entry
// points at "..Beta", whose offset is 17, the 16 characters of the first name plus its line feed.
basekit::BaseContents smallBase(uint32_t headerOffset) {
    std::vector<std::string> names{"Virus.Test.Alpha", "..Beta"};
    std::vector<uint32_t> offsets = basekit::nameOffsets(names);
    basekit::BaseContents contents;
    contents.headerOffset = headerOffset;
    contents.date.year = 2025;
    contents.date.milliseconds = 990;
    contents.records.push_back(basekit::namesRecord(names));
    contents.records.push_back(basekit::tableRecord(4, {basekit::plainEntry(4, 0x11, offsets[1])}, true));
    contents.records.push_back(basekit::modulesRecord(1, {Bytes{1, 2, 3}}, 5));
    return contents;
}

class BaseLayoutTest : public testing::TestWithParam<uint32_t> {};

// Follows the pointers as a reader would: from the header to the record table, and from each
// record to its stored bytes. The header offset is the test parameter, so nothing may assume a
// fixed start.
TEST_P(BaseLayoutTest, HeaderAndRecordsLieWhereTheyPoint) {
    basekit::BaseContents contents = smallBase(GetParam());
    basekit::BaseLayout layout;
    Bytes base = basekit::writeBase(contents, &layout);
    const uint8_t* header = base.data() + GetParam();
    EXPECT_EQ(std::memcmp(header, "QJ.8", 4), 0);
    EXPECT_EQ(readU32(header + 16), layout.recordTableOffset);
    EXPECT_EQ(readU32(header + 20), 3u);
    EXPECT_EQ(readU16(header + 40), 2025);
    EXPECT_EQ(readU16(header + 54), 990);
    // The record table is the last thing in the file, with nothing after its three records.
    ASSERT_EQ(base.size(), layout.recordTableOffset + 3 * basekit::kRecordSize);

    for (size_t i = 0; i < contents.records.size(); ++i) {
        const uint8_t* record = base.data() + layout.recordTableOffset + i * basekit::kRecordSize;
        const basekit::BaseRecord& written = contents.records[i];
        EXPECT_EQ(readU16(record), written.type);
        EXPECT_EQ(readU16(record + 2), written.index);
        uint32_t offset = readU32(record + 4), stored = readU32(record + 8);
        EXPECT_EQ(readU32(record + 12), written.data.size());
        EXPECT_EQ(readU16(record + 16), written.packed ? 1 : 0);
        EXPECT_EQ(readU32(record + 20), written.count);
        // The sum covers the bytes as stored, after packing and XOR, so it can be checked before
        // anything is unpacked.
        EXPECT_EQ(readU32(record + 24), CalcSum(base.data() + offset, int32_t(stored)));
        Bytes data(base.begin() + offset, base.begin() + offset + stored);
        // Undoes the writer's steps in reverse order: first the XOR, then the compression.
        // Unpacked records are compared as they lie.
        if (written.packed) {
            basekit::xorByPosition(data);
            data = unpack(data, written.data.size());
        }
        EXPECT_EQ(data, written.data);
    }
}

INSTANTIATE_TEST_SUITE_P(HeaderOffsets, BaseLayoutTest, testing::Values(64u, 128u, 144u));

// Each module entry is a total length, the length of the extra bytes, those extra bytes, then the
// module. The first takes 4 + 4 + 3 + 2 = 13 bytes, so the second starts at 13, its extra bytes at
// 21 and its module byte at 24.
TEST(BaseRecordsTest, ModuleEntriesAndNamesText) {
    basekit::BaseRecord modules = basekit::modulesRecord(2, {Bytes{9, 9}, Bytes{7}}, 3);
    EXPECT_EQ(modules.data.size(), 2 * 8 + 2 * 3 + 3u);
    EXPECT_EQ(readU32(modules.data.data()), 8 + 3 + 2u);
    EXPECT_EQ(readU32(modules.data.data() + 4), 3u);
    EXPECT_EQ(readU32(modules.data.data() + 13), 8 + 3 + 1u);
    EXPECT_EQ(modules.data[21], 0xEE);
    EXPECT_EQ(modules.data[24], 7);
    basekit::BaseRecord names = basekit::namesRecord({"A.B", "#note", "..X"});
    EXPECT_EQ(std::string(names.data.begin(), names.data.end()), "A.B\n#note\n..X\n");
    // An offset counts the line feeds before it: "A.B" takes 4 bytes and "#note" 6, which gives 0,
    // 4 and 10.
    EXPECT_EQ(basekit::nameOffsets({"A.B", "#note", "..X"}), (std::vector<uint32_t>{0, 4, 10}));
}

// A described entry carries lengths, offsets and sums worked out from the sample bytes, not the
// bytes themselves, apart from the first two, stored as a 16-bit value.
TEST(DescribedEntryTest, ChecksComeFromTheSampleBytes) {
    basekit::EntryDescription d;
    d.offset1 = 1024;
    d.bytes1 = {'M', 'Z', 0x90, 0, 3, 0, 0, 0};
    d.typeMask = 0x21;
    d.offset2 = 1100;
    d.bytes2 = {1, 2, 3, 4, 5};
    d.module = 3;
    d.nameLine = 1;
    d.cureMethod = 2;
    Bytes entry = basekit::describedEntry(4, d, {0, 17});
    ASSERT_EQ(entry.size(), 34u);
    EXPECT_EQ(entry[0], 8);
    EXPECT_EQ(readU16(&entry[1]), 1024);
    EXPECT_EQ(readU16(&entry[3]), 'M' | ('Z' << 8));
    EXPECT_EQ(entry[5], 0x21);
    EXPECT_EQ(readU32(&entry[6]), CalcSum(d.bytes1.data(), 8));
    EXPECT_EQ(entry[10], 5);
    EXPECT_EQ(readU16(&entry[11]), 1100);
    EXPECT_EQ(readU32(&entry[13]), CalcSum(d.bytes2.data(), 5));
    EXPECT_EQ(readU16(&entry[17]), 3);
    // nameLine 1 selects the second of the offsets passed in, which is 17.
    EXPECT_EQ(readU32(&entry[19]), 17u);
    EXPECT_EQ(entry[23], 2);
    // The table type sets the entry's layout: the same description takes 34 bytes for type 4 and
    // 23 for type 5, and type 3 keeps the name offset at byte 18 instead of 19.
    EXPECT_EQ(basekit::describedEntry(5, d, {0, 17}).size(), 23u);
    EXPECT_EQ(readU32(&basekit::describedEntry(3, d, {0, 17})[18]), 17u);
}

// Each damage must alter the file; a kind that changed nothing would let later tests pass on an
// intact base.
TEST(BrokenBaseTest, EachDamageChangesTheBase) {
    basekit::BaseContents contents = smallBase(64);
    basekit::BaseLayout layout;
    Bytes good = basekit::writeBase(contents, &layout);
    const uint8_t* records = good.data() + layout.recordTableOffset;
    for (basekit::Damage damage :
         {basekit::Damage::BadMagic, basekit::Damage::TruncatedRecordTable, basekit::Damage::WrongCalcSum,
          basekit::Damage::WrongUnpackedSize, basekit::Damage::TableIndex8, basekit::Damage::ModuleIndex8,
          basekit::Damage::NamesOffsetOutside, basekit::Damage::TablesWithoutNames}) {
        SCOPED_TRACE(basekit::damageName(damage));
        Bytes broken = basekit::writeBrokenBase(contents, damage);
        EXPECT_NE(broken, good);
    }
    Bytes sum = basekit::writeBrokenBase(contents, basekit::Damage::WrongCalcSum);
    // The layout of the intact base is used to find fields in the damaged one. Byte 24 of a record
    // is its sum, here off by exactly one.
    EXPECT_EQ(readU32(sum.data() + layout.recordTableOffset + 24), readU32(records + 24) + 1);
    Bytes cut = basekit::writeBrokenBase(contents, basekit::Damage::TruncatedRecordTable);
    // The cut falls inside the record table: past its start but before its end.
    EXPECT_GT(cut.size(), layout.recordTableOffset);
    EXPECT_LT(cut.size(), good.size());
    Bytes index = basekit::writeBrokenBase(contents, basekit::Damage::TableIndex8);
    // Adding one record size skips the names record and lands on the table record, whose index is
    // at byte 2.
    EXPECT_EQ(readU16(index.data() + layout.recordTableOffset + basekit::kRecordSize + 2), 8);
}

}  // namespace
