// lyrkit_readall FILE...: copies every byte of each file to standard output,
// as `cat` does, in 128 KB reads and writes. Built as the suite's programs
// are, it is the read baseline of the benchmarks: where i386 runs through an
// emulator it pays the same cost as what it is compared with, where `cat`
// would not. Exit 1 when a file cannot be read or the output not written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

char g_buffer[128 * 1024];

bool writeAll(const char* data, ssize_t size) {
    while (size > 0) {
        ssize_t put = ::write(STDOUT_FILENO, data, size_t(size));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= put;
    }
    return true;
}

// 0 when copied, 1 when the file cannot be read, 2 when the output fails.
int copyFile(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    int result = 0;
    for (;;) {
        ssize_t got = ::read(fd, g_buffer, sizeof g_buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) result = 1;
        if (got <= 0) break;
        if (!writeAll(g_buffer, got)) {
            result = 2;
            break;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        int result = copyFile(argv[i]);
        if (result == 2) {
            std::fprintf(stderr, "lyrkit_readall: cannot write: %s\n", std::strerror(errno));
            return 1;
        }
        if (result != 0) {
            std::fprintf(stderr, "lyrkit_readall: cannot read %s\n", argv[i]);
            failed = 1;
        }
    }
    return failed;
}
