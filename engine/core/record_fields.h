// Unaligned little-endian fields of records: base files, COFF objects and
// the work area are byte streams, read and written one byte at a time.
#ifndef LYR_CORE_RECORD_FIELDS_H
#define LYR_CORE_RECORD_FIELDS_H

#include <cstdint>

inline uint16_t readU16(const void* at) {
    const uint8_t* p = static_cast<const uint8_t*>(at);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t readU32(const void* at) {
    const uint8_t* p = static_cast<const uint8_t*>(at);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void writeU16(void* at, uint16_t value) {
    uint8_t* p = static_cast<uint8_t*>(at);
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void writeU32(void* at, uint32_t value) {
    uint8_t* p = static_cast<uint8_t*>(at);
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// Stores a pointer as a 32-bit little-endian field (the engine is i386 only).
inline void storePointer(void* at, const void* pointer) {
    writeU32(at, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)));
}

inline void* readPointer(const void* at) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(readU32(at)));
}

#endif
