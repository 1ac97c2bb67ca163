// Standard output of this process caught in a file for the length of a
// scope.
#ifndef LYR_BASEFRESH_APP_TESTS_CAPTURE_H
#define LYR_BASEFRESH_APP_TESTS_CAPTURE_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testsupport/tempdir.h"

namespace bftest {

class StdoutCapture {
public:
    StdoutCapture() : m_Path(m_Dir.file("stdout")) {
        std::fflush(stdout);
        m_Saved = ::dup(STDOUT_FILENO);
        const int fd = ::open(m_Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything printed so far; the capture ends.
    std::string take() {
        restore();
        return testsupport::readFile(m_Path);
    }

private:
    void restore() {
        if (m_Saved < 0) return;
        std::fflush(stdout);
        ::dup2(m_Saved, STDOUT_FILENO);
        ::close(m_Saved);
        m_Saved = -1;
    }

    testsupport::TempDir m_Dir;
    std::string m_Path;
    int m_Saved = -1;
};

}  // namespace bftest

#endif
