/*
 * Checks signed files that are not plain files on disk: a pipe that delivers its data in pieces,
 * and a temporary file that lyrio keeps in memory. The last test calls the read callback directly
 * with a handle that cannot be read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "io/lyrio.h"
#include "sign/sign.h"
#include "signed_files.h"
#include "testsupport/tempdir.h"

namespace {

using signtest::Bytes;

TEST(SignFile, ReadsThatStopEarlyDoNotEndTheFile) {
    // A pipe delivers what has been written so far; the check must still
    // see the whole signed file.
    testsupport::TempDir dir;
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);  // a check that stops early fails, not kills
    Bytes data = signtest::signedBy(signtest::patternData(20000), {&signtest::builtinKey()});
    // Needs its own thread, since opening a pipe for writing waits until the check opens it for
    // reading. The 20064 bytes go out as 13 pieces of 1500 and one of 564, with pauses that make
    // short reads likely.
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (size_t at = 0; at < data.size(); at += 1500) {
            size_t n = std::min<size_t>(1500, data.size() - at);
            if (write(fd, data.data() + at, n) != ssize_t(n)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Closing the write end is what gives the reader its end of file.
        close(fd);
    });
    EXPECT_EQ(Sign_check_file(fifo.c_str(), 1, nullptr, 0, 0), 0);
    // The thread uses locals by reference, so it must end before they go.
    writer.join();
}

TEST(SignFile, ChecksAMemoryTemporaryFile) {
    char name[lyrio::NAME_BUFFER_SIZE];
    testsupport::TempDir dir;
    lyrio::temp_file_name(dir.path().c_str(), "OXR", 0, name);
    Bytes data = signtest::signedBy(signtest::patternData(10000), {&signtest::keyA()});
    lyrio::FileHandle file = lyrio::create_file(name, lyrio::ACCESS_READ_WRITE, 0, nullptr, lyrio::DISP_CREATE_ALWAYS);
    ASSERT_NE(file, lyrio::invalid_handle());
    ASSERT_EQ(lyrio::write_file(file, data.data(), std::uint32_t(data.size()), nullptr), 1);
    lyrio::close_file(file);
    struct stat st;
    EXPECT_NE(stat(name, &st), 0);  // the data lives in memory only
    const void* keys[] = {signtest::keyA().record.data()};
    EXPECT_EQ(Sign_check_file(name, 0, keys, 1, 1), 0);
    // The same file with only the built-in key: it opens and is read, but holds no block for that
    // key.
    EXPECT_EQ(Sign_check_file(name, 1, nullptr, 0, 0), SIGN_NO_BLOCK);
    lyrio::delete_file(name);
}

TEST(SignFile, CallbackReportsAFailedRead) {
    char buffer[16];
    EXPECT_EQ(Sign_check_call_back(lyrio::invalid_handle(), buffer, sizeof(buffer)), -1);
    EXPECT_EQ(Sign_check_call_back(lyrio::invalid_handle(), nullptr, 16), -1);
}

}  // namespace
