/*
 * Implements the library's I/O callbacks with POSIX calls. The library holds only the interface
 * pointer; self() turns it back into the FileIo around it, whose counters, read limit and
 * substitutes belong to that object, while the function table is shared and constant.
 */
#include "qvsl_fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvslkit {

namespace {

FileIo& self(QVSL_IoInterface* io) { return *reinterpret_cast<FileIo*>(io); }

long addRef(QVSL_IoInterface* io) { return ++self(io).refs; }

// Counts upward too and frees nothing, so the result is not a remaining count.
long release(QVSL_IoInterface* io) { return ++self(io).releases; }

intptr_t openFile(QVSL_IoInterface* io, const void* name, uint32_t access, uint32_t, void*, uint32_t creation,
                  uint32_t, void*) {
    FileIo& f = self(io);
    ++f.openCalls;
    if (name == nullptr || access != QVSL_GENERIC_READ || creation != QVSL_OPEN_EXISTING) return -1;
    std::string path = static_cast<const char*>(name);
    auto s = f.substitutes.find(path);
    // Counts each accepted open of a listed name, even one that then fails. With fromOpen 2 the
    // first open gets the named file and the second the other.
    if (s != f.substitutes.end() && ++s->second.seen >= s->second.fromOpen) path = s->second.other;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ++f.opens;
    return fd;
}

int closeFile(QVSL_IoInterface* io, intptr_t handle) {
    ++self(io).closes;
    return ::close(int(handle)) == 0;
}

int readFile(QVSL_IoInterface* io, intptr_t handle, void* buffer, uint32_t count, uint32_t* got, void*) {
    FileIo& f = self(io);
    if (got != nullptr) *got = 0;
    ssize_t n = ::read(int(handle), buffer, count);
    if (n < 0) return 0;
    // With a limit of 10 and 8 bytes given, a read of 4 fails whole and is not counted, while a
    // read of 2 passes.
    if (f.failAfterBytes >= 0 && f.bytesGiven + n > f.failAfterBytes) return 0;
    f.bytesGiven += n;
    if (got != nullptr) *got = uint32_t(n);
    return 1;
}

uint32_t seekFile(QVSL_IoInterface*, intptr_t handle, int32_t distance, int32_t*, uint32_t method) {
    off_t at = ::lseek(int(handle), distance, method == QVSL_FILE_BEGIN ? SEEK_SET : SEEK_CUR);
    return at < 0 ? 0xFFFFFFFFu : uint32_t(at);
}

uint32_t sizeOf(QVSL_IoInterface*, intptr_t handle, uint32_t* high) {
    struct stat st;
    if (::fstat(int(handle), &st) != 0) return 0xFFFFFFFFu;
    uint64_t size = uint64_t(st.st_size);
    // A size of 5 GiB (0x140000000) gives high 1 and returns 0x40000000.
    if (high != nullptr) *high = uint32_t(size >> 32);
    return uint32_t(size);
}

const QVSL_IoTable kTable = {addRef, release, openFile, closeFile, readFile, nullptr, seekFile, sizeOf};

}  // namespace

FileIo::FileIo() : io{&kTable} {}

void FileIo::substitute(const std::string& name, const std::string& other, int fromOpen) {
    substitutes[name] = Substitute{other, fromOpen, 0};
}

}  // namespace qvslkit
