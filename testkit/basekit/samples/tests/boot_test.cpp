// The 1.44 MB boot images: MBR, partition table, boot record and marker.
#include <gtest/gtest.h>

#include "kit_boot.h"
#include "kit_sample_bytes.h"
#include "sample_tools.h"
#include "testsupport/tempdir.h"

namespace lyrkit {
namespace {

// Decodes the three CHS bytes of a partition entry: head, then the sector in the low six bits with
// cylinder bits 8 and 9 above it, then the low cylinder byte. With 2 heads and 18 sectors per
// track, cylinder 79, head 1, sector 18 gives (158 + 1) * 18 + 17 = 2879, the last sector of the
// disk. Sectors count from 1, hence the subtraction.
unsigned chsToLba(const std::string& s, size_t at) {
    const unsigned head = uint8_t(s[at]), sector = uint8_t(s[at + 1]) & 0x3F;
    const unsigned cylinder = uint8_t(s[at + 2]) | ((uint8_t(s[at + 1]) & 0xC0u) << 2);
    return (cylinder * 2 + head) * 18 + sector - 1;
}

// The parameter picks the image: true for the infected one, false for the clean one.
class KitBootImage : public ::testing::TestWithParam<bool> {
protected:
    std::string image() const { return GetParam() ? bootImageInfected() : bootImageClean(); }
};

TEST_P(KitBootImage, IsAFloppyWithOnePartition) {
    const std::string disk = image();
    ASSERT_EQ(disk.size(), 1474560u);
    EXPECT_EQ(uint8_t(disk[510]), 0x55);
    EXPECT_EQ(uint8_t(disk[511]), 0xAA);

    const size_t p = kPartitionTableOffset;
    EXPECT_EQ(uint8_t(disk[p]), 0x80);
    EXPECT_EQ(uint8_t(disk[p + 4]), 0x01);
    const uint32_t start = getLe32(disk, p + 8), count = getLe32(disk, p + 12);
    EXPECT_EQ(start, kPartitionStart);
    // The partition reaches the end of the disk.
    EXPECT_EQ(start + count, kFloppySectors);
    EXPECT_EQ(chsToLba(disk, p + 1), start);
    // The table stores the last sector itself, not the one after it.
    EXPECT_EQ(chsToLba(disk, p + 5), start + count - 1);
    EXPECT_EQ(disk.substr(p + 16, 48), std::string(48, '\0'));  // the other three entries are empty

    // The partition's own boot record must agree with the table: its fields at 11, 19 and 28 hold
    // the sector size, the sector count and the number of sectors before the partition.
    const size_t vbr = start * kSectorSize;
    EXPECT_EQ(uint8_t(disk[vbr + 510]), 0x55);
    EXPECT_EQ(uint8_t(disk[vbr + 511]), 0xAA);
    EXPECT_EQ(getLe16(disk, vbr + 11), kSectorSize);
    EXPECT_EQ(getLe16(disk, vbr + 19), count);
    EXPECT_EQ(getLe32(disk, vbr + 28), start);

    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("disk.img"), disk);
    const auto kind = sampletest::run("file -b " + sampletest::quoted(dir.file("disk.img")));
    EXPECT_NE(kind.output.find("DOS/MBR boot sector"), std::string::npos) << kind.output;
}

INSTANTIATE_TEST_SUITE_P(Images, KitBootImage, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Infected" : "Clean"; });

TEST(KitBootImages, OnlyTheInfectedMbrHoldsTheMarker) {
    const std::string infected = bootImageInfected(), clean = bootImageClean();
    EXPECT_EQ(infected.compare(kBootMarkerOffset, std::string(kBootMarker).size(), kBootMarker), 0);
    // The search starts one byte past the expected place, so it finds a second copy but not the
    // first.
    EXPECT_EQ(infected.find(kBootMarker, kBootMarkerOffset + 1), std::string::npos);
    EXPECT_EQ(clean.find(kBootMarker), std::string::npos);
}

TEST(KitBootImages, CureOfTheMbrGivesTheCleanImage) {
    std::string disk = bootImageInfected();
    // These 72 bytes run from 440 to the end of the sector: disk signature, partition table and
    // boot signature. A cure must leave them alone, or the disk loses its partition.
    const std::string table = disk.substr(0x1B8, 72);
    ASSERT_EQ(cleanMbrCode().size(), kMbrCodeSize);
    disk.replace(0, kMbrCodeSize, cleanMbrCode());  // what the sector cure writes
    EXPECT_EQ(disk.substr(0x1B8, 72), table);
    // Compared inside EXPECT_TRUE so that a failure does not print two 1.44 MB strings.
    EXPECT_TRUE(disk == bootImageClean());
}

TEST(KitBootImages, MbrNeedsWholeCode) {
    // Code of the wrong length would shift the fields behind it, so it is refused instead of
    // padded.
    EXPECT_THROW(masterBootRecord("short"), std::invalid_argument);
    EXPECT_EQ(masterBootRecord(cleanMbrCode()), bootImageClean().substr(0, kSectorSize));
}

}  // namespace
}  // namespace lyrkit
