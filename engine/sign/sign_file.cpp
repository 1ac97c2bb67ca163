// The file front end: a signed file read in chunks through the file layer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "sign/sign.h"

namespace {

// File access of the check, kept in one place.
// TODO: read through the engine's file layer once it is available.
const intptr_t NO_FILE = -1;

void* openForCheck(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    return reinterpret_cast<void*>(intptr_t(fd));
}

bool readChunk(void* handle, void* buffer, int32_t size, int32_t* got) {
    ssize_t n;
    do {
        n = read(int(reinterpret_cast<intptr_t>(handle)), buffer, size_t(size));
    } while (n < 0 && errno == EINTR);
    *got = n < 0 ? 0 : int32_t(n);
    return n >= 0;
}

void closeForCheck(void* handle) { close(int(reinterpret_cast<intptr_t>(handle))); }

}  // namespace

int32_t Sign_check_call_back(void* handle, void* buffer, int32_t size) {
    if (buffer == nullptr || size < 0) return -1;
    int32_t got = 0;
    return readChunk(handle, buffer, size, &got) ? got : -1;
}

int32_t Sign_check_file(const char* path, int useBuiltinKey, const void* const* keys, int32_t keyCount,
                        int allKeys) {
    if (path == nullptr) return SIGN_BAD_ARGUMENTS;
    void* handle = openForCheck(path);
    if (reinterpret_cast<intptr_t>(handle) == NO_FILE) return SIGN_CANNOT_OPEN;
    void* buffer = std::malloc(SIGN_FILE_BUFFER);
    if (buffer == nullptr) {
        closeForCheck(handle);
        return SIGN_NO_MEMORY;
    }
    int32_t result = Sign_check_stream(Sign_check_call_back, handle, buffer, SIGN_FILE_BUFFER, nullptr,
                                       useBuiltinKey, keys, keyCount, allKeys);
    std::free(buffer);
    closeForCheck(handle);
    return result;
}

uint32_t Sign_check_file_code(const char* path) {
    int32_t result = Sign_check_file(path, 1, nullptr, 0, 0);
    if (result == SIGN_OK) return 0;
    return result == SIGN_BAD_SIGNATURE ? 0x80000005u : 0x80000000u;
}
