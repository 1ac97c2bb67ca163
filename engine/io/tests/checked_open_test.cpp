#include "io/checked_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testsupport/tempdir.h"

namespace {

// The descriptor of a regular file ends up blocking, with the status flags it
// was asked for kept; a FIFO is refused at once instead of holding the open.
TEST(CheckedOpen, RegularFileIsOpenedBlockingWithItsFlagsAndAFifoIsRefused) {
    testsupport::TempDir dir;
    const std::string path = dir.file("plain");
    testsupport::writeFile(path, "0123456789");
    struct Case {
        int flags;
        int expectedStatus;  // of the bits F_SETFL can change
    };
    const Case cases[] = {{O_RDONLY, 0}, {O_WRONLY | O_APPEND, O_APPEND}, {O_RDWR | O_NOFOLLOW, 0}};
    const int settable = O_APPEND | O_ASYNC | O_DIRECT | O_NOATIME | O_NONBLOCK;
    for (const Case& c : cases) {
        struct stat info {};
        const int fd = openRegularFile(path.c_str(), c.flags, &info);
        ASSERT_GE(fd, 0) << c.flags;
        EXPECT_EQ(::fcntl(fd, F_GETFL) & settable, c.expectedStatus) << c.flags;
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, c.flags & O_ACCMODE) << c.flags;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.flags;
        EXPECT_EQ(info.st_size, 10);
        ::close(fd);
    }

    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    errno = 0;
    EXPECT_EQ(openRegularFile(fifo.c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(openRegularFile(dir.path().c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, EISDIR);
}

}  // namespace
