// The kit's packed-executable format "LYRPACK1": a 32-byte header and the
// program, scrambled, or deflated and then scrambled. See README.md.
#ifndef LYR_KIT_PACKER_H
#define LYR_KIT_PACKER_H

#include <cstdint>
#include <optional>
#include <string>

namespace lyrkit {

constexpr char kPackMagic[] = "LYRPACK1";  // 8 bytes
constexpr size_t kPackHeaderSize = 32;
constexpr uint32_t kPackMaxUnpacked = 64u << 20;  // larger claims are refused

enum class PackMethod : uint8_t { Scrambled = 1, DeflatedScrambled = 2 };

// XORs each byte with bits 16..23 of a linear congruential sequence
// (state = state * 1103515245 + 12345, advanced before each byte).
std::string scramble(const std::string& data, uint32_t seed);

// Throws std::length_error for a program over kPackMaxUnpacked.
std::string packProgram(const std::string& program, PackMethod method, uint32_t seed = 0x4C59524B);

// Unpacks with every check a packer module must make (magic, method, header
// size and checksum, lengths, at most kPackMaxUnpacked, program checksum);
// nothing on any fault.
std::optional<std::string> unpackProgram(const std::string& packed);

}  // namespace lyrkit

#endif
