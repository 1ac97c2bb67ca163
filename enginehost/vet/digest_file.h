// The file being keyed by the content digest, with its result codes.
#ifndef LYR_VET_DIGEST_FILE_H
#define LYR_VET_DIGEST_FILE_H

#include <cstdint>
#include <string>

namespace DigestResult {
constexpr int OK = 0;
constexpr int END_OF_FILE = 0x2041;  // informational: a read found no more bytes
constexpr int READ_FAILED = static_cast<int>(0x80000040u);
constexpr int BAD_ARGUMENT = static_cast<int>(0x80000046u);
constexpr int DIRECTORY_TOO_LONG = static_cast<int>(0x80000049u);
constexpr int UNSUPPORTED = static_cast<int>(0x800001c5u);
}  // namespace DigestResult

struct DigestFile {
    static constexpr int NAME_CAPACITY = 4096;  // 4095 bytes and a terminating zero

    int fd = -1;       // open for reading
    int32_t size = 0;  // negative for 2^31 bytes or more
    char name[NAME_CAPACITY] = {};

    // Reads up to `length` bytes at `offset`. An offset outside [0, 2^31) or a
    // failed read gives READ_FAILED; nothing left at `offset` gives
    // END_OF_FILE with count 0; otherwise OK with the count read.
    int readAt(uint32_t& count, int64_t offset, void* buffer, uint32_t length) const;

    // Takes the descriptor and its size from a seek to its end; false when the seek fails.
    bool attach(int descriptor);
    // The object name, cut to 4095 bytes.
    void setName(const std::string& objectName);
};

#endif
