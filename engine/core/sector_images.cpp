#include "core/sector_images.h"

#include <array>

namespace {

using Sector = std::array<uint8_t, kSectorImageSize>;

constexpr size_t kBootCodeLength = 31;  // the message follows the code
constexpr uint16_t kLoadAddress = 0x7C00;

// Real-mode code placed at `at`: sets up the stack and data segment, prints
// the NUL-terminated message that follows it through the video BIOS, halts.
constexpr void putBootCode(Sector& s, size_t at, const char* message) {
    const uint16_t text = static_cast<uint16_t>(kLoadAddress + at + kBootCodeLength);
    const uint8_t code[kBootCodeLength] = {
        0xFA,                                     // cli
        0x31, 0xC0,                               // xor ax, ax
        0x8E, 0xD0,                               // mov ss, ax
        0xBC, 0x00, 0x7C,                         // mov sp, 0x7C00
        0xFB,                                     // sti
        0x8E, 0xD8,                               // mov ds, ax
        0xBE, static_cast<uint8_t>(text), static_cast<uint8_t>(text >> 8),  // mov si, text
        0xAC,                                     // next: lodsb
        0x84, 0xC0,                               // test al, al
        0x74, 0x09,                               // jz halt
        0xB4, 0x0E,                               // mov ah, 0x0E
        0xBB, 0x07, 0x00,                         // mov bx, 7
        0xCD, 0x10,                               // int 0x10
        0xEB, 0xF2,                               // jmp next
        0xF4,                                     // halt: hlt
        0xEB, 0xFD,                               // jmp halt
    };
    for (size_t i = 0; i < kBootCodeLength; ++i) s[at + i] = code[i];
    size_t i = at + kBootCodeLength;
    for (const char* c = message; *c != '\0'; ++c) s[i++] = static_cast<uint8_t>(*c);
    s[i] = 0;
}

constexpr void putSignature(Sector& s) {
    s[510] = 0x55;
    s[511] = 0xAA;
}

constexpr void putText(Sector& s, size_t at, const char* text) {
    for (size_t i = 0; text[i] != '\0'; ++i) s[at + i] = static_cast<uint8_t>(text[i]);
}

constexpr void put16(Sector& s, size_t at, uint16_t v) {
    s[at] = static_cast<uint8_t>(v);
    s[at + 1] = static_cast<uint8_t>(v >> 8);
}

constexpr void put32(Sector& s, size_t at, uint32_t v) {
    put16(s, at, static_cast<uint16_t>(v));
    put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}

constexpr Sector masterBootRecord() {
    Sector s{};
    putBootCode(s, 0, "No operating system on this disk.\r\n");
    // The partition table (446 to 509) stays empty.
    putSignature(s);
    return s;
}

constexpr Sector fat16BootSector() {
    Sector s{};
    s[0] = 0xEB;  // jmp short to the boot code at 0x3E
    s[1] = 0x3C;
    s[2] = 0x90;
    putText(s, 3, "MSWIN4.0");
    put16(s, 0x0B, 512);         // bytes per sector
    s[0x0D] = 32;                // sectors per cluster
    put16(s, 0x0E, 1);           // reserved sectors
    s[0x10] = 2;                 // FATs
    put16(s, 0x11, 512);         // root directory entries
    put16(s, 0x13, 0);           // sectors (the 32-bit field holds them)
    s[0x15] = 0xF8;              // media: fixed disk
    put16(s, 0x16, 250);         // sectors per FAT
    put16(s, 0x18, 63);          // sectors per track
    put16(s, 0x1A, 255);         // heads
    put32(s, 0x1C, 63);          // hidden sectors
    put32(s, 0x20, 2047937);     // sectors
    s[0x24] = 0x80;              // drive number
    s[0x26] = 0x29;              // extended boot signature
    put32(s, 0x27, 0x4C595231);  // volume serial number
    putText(s, 0x2B, "NO NAME    ");
    putText(s, 0x36, "FAT16   ");
    putBootCode(s, 0x3E, "This disk cannot start the computer.\r\nRemove it and restart.\r\n");
    putSignature(s);
    return s;
}

}  // namespace

const std::array<uint8_t, kSectorImageSize> ImgMBR95 = masterBootRecord();
const std::array<uint8_t, kSectorImageSize> ImgBoot95 = fat16BootSector();
