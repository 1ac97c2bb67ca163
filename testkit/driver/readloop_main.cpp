// lyrkit_readloop FILE...: reads of each file exactly the bytes a scan of a
// plain file reads (the first 64 KB page and, past it, the last 64 KB-aligned
// page), as the baseline of the scan benchmarks. Exit 1 when a file cannot be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr off_t kPage = 65536;
char g_page[kPage];

bool readPage(int fd, off_t at) {
    ssize_t got = ::pread(fd, g_page, kPage, at);
    return got >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
        struct stat st;
        bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && readPage(fd, 0);
        if (ok && st.st_size > kPage) ok = readPage(fd, (st.st_size - 1) / kPage * kPage);
        if (fd >= 0) ::close(fd);
        if (!ok) {
            std::fprintf(stderr, "lyrkit_readloop: cannot read %s\n", argv[i]);
            failed = 1;
        }
    }
    return failed;
}
