// 1.44 MB disk images for the boot-record tests: sector 0 is a master boot
// record with one FAT12 partition (sectors 18 to 2879), whose boot record
// sits at sector 18. The infected image carries the boot test marker in its
// MBR code; the clean image has the kit's clean MBR code and the same
// partition table, which is what a cure must leave.
#ifndef LYR_KIT_BOOT_H
#define LYR_KIT_BOOT_H

#include <cstddef>
#include <string>

namespace lyrkit {

constexpr size_t kSectorSize = 512;
constexpr size_t kFloppySectors = 2880;  // 80 cylinders, 2 heads, 18 sectors
constexpr size_t kFloppyImageSize = kSectorSize * kFloppySectors;
constexpr size_t kPartitionTableOffset = 0x1BE;
constexpr size_t kBootMarkerOffset = 0x20;  // in the MBR
constexpr size_t kPartitionStart = 18;      // cylinder 0, head 1, sector 1
extern const char kBootMarker[];

constexpr size_t kMbrCodeSize = 440;  // followed by the disk signature and the partition table

// The clean MBR code (the first 440 bytes of sector 0), as a cure writes it:
// the disk signature and the partition table after it stay as they are.
std::string cleanMbrCode();
// Sector 0 with the given code and the kit's disk signature and partition table.
std::string masterBootRecord(const std::string& code);
std::string bootImageInfected();
std::string bootImageClean();

}  // namespace lyrkit

#endif
