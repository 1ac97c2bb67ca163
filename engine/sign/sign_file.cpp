// The file front end: a signed file read in chunks through the engine's
// file layer.
#include <cstdint>
#include <cstdlib>

#include "io/lyrio.h"
#include "sign/sign.h"

// Fills the buffer unless the file ends first: the check takes a short
// chunk for the last one, so a read(2) that stops early (a signal, a network
// or FUSE file system) must not end the file in the middle.
extern "C" int32_t Sign_check_call_back(void* handle, void* buffer, int32_t size) {
    if (buffer == nullptr || size < 0) return -1;
    lyrio::FileHandle file = static_cast<lyrio::FileHandle>(handle);
    std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t total = 0;
    while (total < std::uint32_t(size)) {
        std::uint32_t got = 0;
        if (!lyrio::read_file(file, out + total, std::uint32_t(size) - total, &got)) return -1;
        if (got == 0) break;
        total += got;
    }
    return int32_t(total);
}

int32_t Sign_check_file(const char* path, int useBuiltinKey, const void* const* keys, int32_t keyCount,
                        int allKeys) {
    if (path == nullptr) return SIGN_BAD_ARGUMENTS;
    lyrio::FileHandle file =
        lyrio::create_file(path, lyrio::ACCESS_READ, 0, nullptr, lyrio::DISP_OPEN_EXISTING);
    if (file == lyrio::invalid_handle()) return SIGN_CANNOT_OPEN;
    void* buffer = std::malloc(SIGN_FILE_BUFFER);
    if (buffer == nullptr) {
        lyrio::close_file(file);
        return SIGN_NO_MEMORY;
    }
    int32_t result = Sign_check_stream(Sign_check_call_back, file, buffer, SIGN_FILE_BUFFER, nullptr,
                                       useBuiltinKey, keys, keyCount, allKeys);
    std::free(buffer);
    lyrio::close_file(file);
    return result;
}

uint32_t Sign_check_file_code(const char* path) {
    int32_t result = Sign_check_file(path, 1, nullptr, 0, 0);
    if (result == SIGN_OK) return 0;
    return result == SIGN_BAD_SIGNATURE ? 0x80000005u : 0x80000000u;
}
