#include "kit_boot.h"

#include <stdexcept>

#include "kit_sample_bytes.h"

namespace lyrkit {

const char kBootMarker[] = "LYRKIT-TESTMARK-BOOT:harmless boot record test marker.";

namespace {

constexpr uint32_t kDiskSignature = 0x4B52594C;  // "LYRK"
constexpr uint32_t kPartitionSectors = kFloppySectors - kPartitionStart;

// cli; xor ax,ax; mov ss,ax; mov sp,7C00h; sti; then int 18h (no bootable
// system) for the clean code, a closed loop for the marked one.
const std::string kStart("\xFA\x33\xC0\x8E\xD0\xBC\x00\x7C\xFB", 9);

std::string code(const std::string& tail, const std::string& text) {
    std::string c = kStart + tail;
    c.resize(kBootMarkerOffset, '\0');
    c += text;
    c.resize(kMbrCodeSize, '\0');
    return c;
}

void putChs(std::string& out, unsigned lba) {
    const unsigned cylinder = lba / 36, head = (lba / 18) % 2, sector = lba % 18 + 1;
    out.push_back(char(head));
    out.push_back(char(sector | ((cylinder >> 2) & 0xC0)));
    out.push_back(char(cylinder & 0xFF));
}

void putSignature(std::string& sector) {
    sector[510] = char(0x55);
    sector[511] = char(0xAA);
}

// The FAT12 boot record of the partition.
std::string volumeBootRecord() {
    std::string s = "\xEB\x3C\x90" "LYRKIT10";
    putLe16(s, kSectorSize);
    s.push_back(1);        // sectors per cluster
    putLe16(s, 1);         // reserved sectors
    s.push_back(2);        // FATs
    putLe16(s, 224);       // root entries
    putLe16(s, kPartitionSectors);
    s.push_back(char(0xF0));  // media
    putLe16(s, 9);         // sectors per FAT
    putLe16(s, 18);        // sectors per track
    putLe16(s, 2);         // heads
    putLe32(s, kPartitionStart);  // hidden sectors
    putLe32(s, 0);
    s.push_back(0);        // drive
    s.push_back(0);
    s.push_back(0x29);     // extended boot signature
    putLe32(s, kDiskSignature);
    s += "LYRKIT TESTFAT12   ";
    s += "\xCD\x18\xEB\xFE";
    s.resize(kSectorSize, '\0');
    putSignature(s);
    return s;
}

std::string image(const std::string& mbrCode) {
    std::string disk(kFloppyImageSize, '\0');
    disk.replace(0, kSectorSize, masterBootRecord(mbrCode));
    const size_t vbr = kPartitionStart * kSectorSize;
    disk.replace(vbr, kSectorSize, volumeBootRecord());
    for (size_t fat : {vbr + kSectorSize, vbr + 10 * kSectorSize}) disk.replace(fat, 3, "\xF0\xFF\xFF");
    const size_t root = vbr + 19 * kSectorSize;
    disk.replace(root, 11, "LYRKIT TEST");
    disk[root + 11] = 0x08;  // volume label
    return disk;
}

}  // namespace

std::string cleanMbrCode() { return code("\xCD\x18\xEB\xFE", "Lyr test kit clean master boot record."); }

std::string masterBootRecord(const std::string& code) {
    if (code.size() != kMbrCodeSize) throw std::invalid_argument("MBR code must be 440 bytes");
    std::string s = code;
    putLe32(s, kDiskSignature);
    putLe16(s, 0);
    s.push_back(char(0x80));  // active
    putChs(s, kPartitionStart);
    s.push_back(0x01);        // FAT12
    putChs(s, kFloppySectors - 1);
    putLe32(s, kPartitionStart);
    putLe32(s, kPartitionSectors);
    s.resize(kSectorSize, '\0');
    putSignature(s);
    return s;
}

std::string bootImageInfected() { return image(code("\xEB\xFE", kBootMarker)); }

std::string bootImageClean() { return image(cleanMbrCode()); }

}  // namespace lyrkit
