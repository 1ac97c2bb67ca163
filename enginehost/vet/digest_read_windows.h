// Reads of the keyed file through two windows held in memory. The detectors
// read headers, names and data in small pieces, mostly forwards and often
// from two places in turn (a directory and the entries it lists), so most of
// their reads cost no system call.
#ifndef LYR_VET_DIGEST_READ_WINDOWS_H
#define LYR_VET_DIGEST_READ_WINDOWS_H

#include <cstdint>
#include <memory>

#include "vet/digest_file.h"

namespace ContentDigest {

class DigestReadWindows {
public:
    static constexpr uint32_t WINDOW_SIZE = 32768;

    explicit DigestReadWindows(const DigestFile& file) : m_File(file) {}

    // As DigestFile::readAt, for a file that does not change while it is
    // keyed: the same result code, count and bytes. Reads of WINDOW_SIZE
    // bytes or more go to the file directly.
    int readAt(uint32_t& count, int64_t offset, void* buffer, uint32_t length);
    // The same read without a copy, for 1 to WINDOW_SIZE - 1 bytes: data points
    // at the bytes in a window. They stay there until the second read after
    // this one that is not served from the windows.
    int view(uint32_t& count, int64_t offset, uint32_t length, const unsigned char*& data);

private:
    struct Window {
        int64_t start = 0;
        uint32_t length = 0;  // bytes held; fewer than WINDOW_SIZE when the file ends there
        bool filled = false;
        uint64_t lastUse = 0;
    };

    bool serve(Window& window, uint32_t& count, int64_t offset, uint32_t length, const unsigned char*& data);
    unsigned char* memoryOf(const Window& window);

    const DigestFile& m_File;
    std::unique_ptr<unsigned char[]> m_Memory;
    Window m_Windows[2];
    uint64_t m_Clock = 0;
};

}  // namespace ContentDigest

#endif
