/*
 * Gives positioned reads over a descriptor the caller opened, and records its size and name.
 * attach comes before any read, since it sets the descriptor. Reads use pread, so they do not
 * depend on the file position.
 */
#include "vet/digest_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr int64_t OFFSET_LIMIT = int64_t(1) << 31;
}

int DigestFile::readAt(uint32_t& count, int64_t offset, void* buffer, uint32_t length) const {
    count = 0;
    if (offset < 0 || offset >= OFFSET_LIMIT) return DigestResult::READ_FAILED;
    ssize_t got;
    // A signal can interrupt the read before any data arrives; it is then repeated.
    do {
        got = ::pread(fd, buffer, length, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return DigestResult::READ_FAILED;
    if (got == 0) return DigestResult::END_OF_FILE;
    count = static_cast<uint32_t>(got);
    return DigestResult::OK;
}

bool DigestFile::attach(int descriptor) {
    fd = descriptor;
    off_t end = ::lseek(descriptor, 0, SEEK_END);
    if (end < 0) return false;
    size = int64_t(end) >= OFFSET_LIMIT ? -1 : static_cast<int32_t>(end);
    ::lseek(descriptor, 0, SEEK_SET);
    return true;
}

void DigestFile::setName(const std::string& objectName) {
    size_t length =
        objectName.size() < size_t(NAME_CAPACITY - 1) ? objectName.size() : size_t(NAME_CAPACITY - 1);
    std::memcpy(name, objectName.data(), length);
    name[length] = '\0';
}
