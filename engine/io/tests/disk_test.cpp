/*
 * Checks sector transfers, geometry and free-space queries against a 1.44 MB image file and, where
 * one can be attached, a loop device. disk_select stores a path and geometry in the shared record
 * that diskSelection() returns, and the transfer and BIOS calls work from that record, so a test
 * selects a device or sets the geometry first. Geometry overwritten by hand stays until the next
 * selection.
 */
#include "io/disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "loop_device.h"
#include "testsupport/tempdir.h"

namespace {

// 80 cylinders, 2 heads and 18 sectors of 512 bytes make 1,474,560 bytes in 2880 sectors, so the
// last sector is number 2879.
constexpr std::size_t FLOPPY_BYTES = 80 * 2 * 18 * 512;

// A 1.44 MB image whose every byte tells its own offset.
std::string floppyImage(const testsupport::TempDir& dir) {
    std::string data(FLOPPY_BYTES, '\0');
    // 7 * 512 is a multiple of 256, so i * 7 alone would give all sectors the same bytes; i / 512
    // shifts the pattern by one per sector. Sector 1 starts with 1, sector 2 with 2.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
    std::string path = dir.file("floppy.img");
    testsupport::writeFile(path, data);
    return path;
}

// Bytes of a file or device at an offset.
std::string readAt(const std::string& path, std::size_t offset, std::size_t length) {
    // Reads through a descriptor of its own, so the result does not depend on the disk calls under
    // test. A failed open or read gives an empty string, a short read a shorter one.
    std::string data(length, '\0');
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t got = fd < 0 ? -1 : ::pread(fd, &data[0], length, static_cast<off_t>(offset));
    if (fd >= 0) ::close(fd);
    data.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return data;
}

std::vector<char> sectorPattern(char seed, int count) {
    std::vector<char> data(static_cast<std::size_t>(count) * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(seed + i);
    return data;
}

// CHS and absolute transfers on the selected device see the same sectors.
void expectRoundTrips(const std::string& device) {
    ASSERT_EQ(disk_select(device.c_str()), 1) << std::strerror(errno);

    // Cylinder 1, head 1, sector 3 of 2 heads and 18 sectors: (1*2+1)*18+2.
    const std::uint16_t cx = 0x0103;
    // Written by CHS and read back by absolute number, so a wrong conversion cannot cancel itself
    // out.
    std::vector<char> written = sectorPattern('a', 2);
    ASSERT_EQ(disk_write_chs(0, cx, 1, 2, written.data()), 1);
    std::vector<char> read(written.size());
    ASSERT_EQ(disk_read_abs(0, 56, 2, read.data()), 1);
    EXPECT_EQ(read, written);

    // The other direction: (79*2+1)*18+17 = 2879. The new seed tells these bytes from those of the
    // first transfer.
    written = sectorPattern('Q', 1);
    ASSERT_EQ(disk_write_abs(0, 2879, 1, written.data()), 1);
    read.assign(512, 0);
    // The last sector: cylinder 79 (0x4F), head 1, sector 18.
    ASSERT_EQ(disk_read_chs(0, 0x4F12, 1, 1, read.data()), 1);
    EXPECT_EQ(read, written);
}

TEST(DiskTest, FloppyImageHasFloppyGeometryAndBiosWords) {
    testsupport::TempDir dir;
    std::string image = floppyImage(dir);
    ASSERT_EQ(disk_select(image.c_str()), 1);
    const DiskGeometry& g = diskSelection().geometry;
    EXPECT_EQ(g.heads, 2);
    EXPECT_EQ(g.sectorsPerTrack, 18);
    EXPECT_EQ(g.cylinders, 80u);
    EXPECT_EQ(g.sectorSize, 512u);

    // Start values that differ from the answer, so the call must have stored both.
    std::uint16_t cx = 0xFFFF;
    std::uint8_t dh = 0xFF;
    ASSERT_EQ(disk_bios_params(0x80, 0, &cx, &dh), 1);
    EXPECT_EQ(cx, 0x4F12);  // highest cylinder 79, 18 sectors
    EXPECT_EQ(dh, 1);
}

TEST(DiskTest, ChsAndAbsoluteTransfersRoundTripOnAnImage) {
    testsupport::TempDir dir;
    std::string image = floppyImage(dir);
    expectRoundTrips(image);
    // Sector 56 starts at byte 28672. The unchanged size shows that writing the last sector did
    // not extend the image.
    std::string data = testsupport::readFile(image);
    EXPECT_EQ(data.size(), FLOPPY_BYTES);
    EXPECT_EQ(data.substr(56 * 512, 1024), std::string(sectorPattern('a', 2).data(), 1024));
}

TEST(DiskTest, CylinderHeadSectorArithmetic) {
    const DiskGeometry g{255, 63, 1024, 512};
    struct Case {
        std::uint16_t cx;
        int head;
        std::int64_t sector;
    };
    // The high byte of cx holds the low 8 cylinder bits, bits 6-7 the top two, and bits 0-5 the
    // sector counted from 1. 0x0101 with head 1 gives (1*255+1)*63+0 = 16128; in 0x0141 the 0x40
    // bit adds 256 to cylinder 1, giving 257.
    const Case cases[] = {
        {0x0001, 0, 0},
        {0x0101, 1, 16128},                // cylinder 1, head 1, sector 1
        {0x0141, 0, 257LL * 255 * 63},     // bits 6-7 carry cylinder bit 8
        {0xFFFF, 254, 1023LL * 255 * 63 + 254 * 63 + 62},
        {0x0000, 0, -1},                   // sector 0 does not exist
    };
    for (const Case& c : cases) {
        EXPECT_EQ(disk_chs_to_sector(c.cx, c.head, g), c.sector) << std::hex << c.cx;
    }
}

TEST(DiskTest, SectorZeroAndMissingDeviceFail) {
    testsupport::TempDir dir;
    std::string image = floppyImage(dir);
    ASSERT_EQ(disk_select(image.c_str()), 1);
    std::vector<char> buffer(512);
    // A cx of 0 names sector 0, which converts to -1 and must be refused, like the negative number
    // in the next call.
    EXPECT_EQ(disk_read_chs(0, 0x0000, 0, 1, buffer.data()), 0);
    EXPECT_EQ(disk_read_abs(0, 0, -1, buffer.data()), 0);
    EXPECT_EQ(disk_select(dir.file("missing").c_str()), 0);
    // A failed selection keeps the device chosen before.
    EXPECT_STREQ(diskSelection().path, image.c_str());
}

TEST(DiskTest, OverLongPathIsRefused) {
    std::string path(DISK_PATH_MAX + 1, 'a');
    errno = 0;
    EXPECT_EQ(disk_select(path.c_str()), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(DiskTest, BiosParametersNeedSmallGeometry) {
    struct Case {
        std::uint32_t cylinders;
        std::uint8_t heads;
        std::uint8_t sectors;
        int result;
        std::uint16_t cx;
        std::uint8_t dh;
    };
    // With 1023 cylinders the highest is 1022: 0xFE goes to the high byte, its top bits 11 to bits
    // 6-7, and 63 fills bits 0-5, giving 0xFEFF. 64 sectors do not fit in six bits. A refused
    // geometry sets both outputs to 0.
    const Case cases[] = {
        {1024, 255, 63, 0, 0, 0},
        {1023, 255, 63, 1, 0xFEFF, 254},   // cylinder 1022 = 0x3FE
        {300, 16, 64, 0, 0, 0},
        {0, 16, 63, 0, 0, 0},
    };
    for (const Case& c : cases) {
        diskSelection().geometry = DiskGeometry{c.heads, c.sectors, c.cylinders, 512};
        std::uint16_t cx = 0x1234;
        std::uint8_t dh = 0x56;
        EXPECT_EQ(disk_bios_params(0, 0, &cx, &dh), c.result) << c.cylinders;
        EXPECT_EQ(cx, c.cx);
        EXPECT_EQ(dh, c.dh);
    }
}

// The 512-byte view of a device with larger sectors: the start of each sector
// into a 512-byte slot, nothing more.
// The device is selected already.
void expectLargeSectorsKeepTo512(const std::string& image) {
    const std::uint32_t size = diskSelection().geometry.sectorSize;
    ASSERT_GT(size, 512u);

    // Two whole 4096-byte sectors would overrun the two 512-byte slots; the 64 bytes of 0xEE
    // behind them reveal a read that stores too much.
    std::vector<unsigned char> buffer(2 * 512 + 64, 0xEE);
    ASSERT_EQ(disk_read_abs(0, 1, 2, buffer.data()), 1);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 512), readAt(image, size, 512));
    EXPECT_EQ(std::string(buffer.begin() + 512, buffer.begin() + 1024), readAt(image, 2 * size, 512));
    for (std::size_t i = 1024; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;

    std::vector<char> written = sectorPattern('w', 1);
    ASSERT_EQ(disk_write_abs(0, 3, 1, written.data()), 1);
    std::vector<char> back(512);
    ASSERT_EQ(disk_read_abs(0, 3, 1, back.data()), 1);
    EXPECT_EQ(back, written);
}

TEST(DiskTest, LargerSectorsMoveOnly512BytesEach) {
    testsupport::TempDir dir;
    std::string image = floppyImage(dir);
    ASSERT_EQ(disk_select(image.c_str()), 1);
    // An image file answers no block-device request; give it 4096-byte sectors.
    diskSelection().geometry.sectorSize = 4096;
    // Taken before the write: bytes 12800 to 16383, the part of sector 3 that the write must leave
    // alone.
    const std::string restOfSector = readAt(image, 3 * 4096 + 512, 4096 - 512);
    expectLargeSectorsKeepTo512(image);
    // Writing sector 3 changed its first 512 bytes only.
    EXPECT_EQ(readAt(image, 3 * 4096 + 512, 4096 - 512), restOfSector);
    std::vector<unsigned char> buffer(512 + 16, 0xEE);
    ASSERT_EQ(disk_read_abs(0, 5, 1, buffer.data()), 1);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 512), readAt(image, 5 * 4096, 512));
    EXPECT_EQ(buffer[512], 0xEE);
}

TEST(DiskTest, FreeSpaceOfNameWithoutDirectoryIsUnknown) {
    DiskFreeSpace space{1, 1};
    disk_free_space("plainname", &space);
    EXPECT_EQ(space.total, DISK_SPACE_UNKNOWN);
    EXPECT_EQ(space.available, DISK_SPACE_UNKNOWN);

    testsupport::TempDir dir;
    // The file x does not exist; its directory is enough for an answer.
    disk_free_space(dir.file("x").c_str(), &space);
    EXPECT_GT(space.total, 0u);
    EXPECT_LE(space.available, space.total);
}

TEST(DiskTest, FreeClustersGiveNoAnswer) {
    std::uint32_t a = 7, b = 7, c = 7, d = 7;
    EXPECT_EQ(disk_free_clusters("/tmp", &a, &b, &c, &d), 0);
    EXPECT_EQ(a + b + c + d, 28u);
}

TEST(DiskLoopTest, ChsAndAbsoluteTransfersRoundTripOnALoopDevice) {
    testsupport::TempDir dir;
    std::string image = floppyImage(dir);
    LoopDevice loop(image);
    // Attaching usually needs root rights, so a refusal skips the test instead of failing it.
    if (!loop.attached()) GTEST_SKIP() << "no loop device can be attached: " << loop.why();
    ASSERT_EQ(disk_select(loop.path().c_str()), 1);
    EXPECT_EQ(diskSelection().geometry.sectorSize, 512u);
    std::uint16_t cx = 0;
    std::uint8_t dh = 0;
    EXPECT_EQ(disk_bios_params(0x80, 0, &cx, &dh), 1);
    expectRoundTrips(loop.path());
}

TEST(DiskLoopTest, LoopDeviceWith4096ByteSectorsMovesOnly512BytesEach) {
    testsupport::TempDir dir;
    std::string image = floppyImage(dir);
    LoopDevice loop(image, 4096);
    if (!loop.attached()) GTEST_SKIP() << "no loop device can be attached: " << loop.why();
    ASSERT_EQ(disk_select(loop.path().c_str()), 1);
    // Here the sector size comes from the device, not from a value set by hand as for the image.
    ASSERT_EQ(diskSelection().geometry.sectorSize, 4096u);
    // Reads of the device go through its cache: compare against the device.
    expectLargeSectorsKeepTo512(loop.path());
}

}  // namespace
