// The engine's built-in sector images, which cure routines write over damaged
// boot records when the host offers none of its own.
#ifndef LYR_CORE_SECTOR_IMAGES_H
#define LYR_CORE_SECTOR_IMAGES_H

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t kSectorImageSize = 512;

// A master boot record: boot code that reports a disk without a system, an
// empty partition table and the boot signature.
extern const std::array<uint8_t, kSectorImageSize> ImgMBR95;
// A FAT16 boot sector: jump, OEM name "MSWIN4.0", BIOS parameter block,
// boot code with its message, and the boot signature.
extern const std::array<uint8_t, kSectorImageSize> ImgBoot95;

#endif
