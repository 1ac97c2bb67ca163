/*
 * Runs a program and collects its standard output in a buffer the caller provides. The constructor
 * sets up the pipes, forks and leaves the parent with a non-blocking read end; events and onRead
 * then fill the buffer until end of file, a read error or a full buffer. The destructor hands the
 * child's pid to the dispatcher, so the reader itself does not wait for the exit.
 */
#include "outputreader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "mydispatcher.h"

namespace {

void closePair(int pair[2]) {
    for (int i = 0; i < 2; ++i)
        if (pair[i] >= 0) {
            ::close(pair[i]);
            pair[i] = -1;
        }
}

}  // namespace

OutputReader::OutputReader(const std::string& path, const ArgVector& args, char* buffer, int capacity,
                           bool captureErrors)
    : writePos(buffer), bufferStart(buffer), capacity(capacity < 0 ? 0 : capacity) {
    ArgVector terminated(args);
    if (!terminated.terminated()) terminated.push(nullptr);
    int output[2] = {-1, -1};
    if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("OutputReader() failed to open pipe");
    if (captureErrors && ::pipe2(errorPipe, O_CLOEXEC) != 0) {
        closePair(output);
        throw std::runtime_error("OutputReader() failed to open pipe for errors");
    }
    pid = ::fork();
    if (pid < 0) {
        closePair(output);
        // The destructor does not run when the constructor throws, so both pairs are closed here;
        // closePair skips entries that are -1.
        closePair(errorPipe);
        throw std::runtime_error("OutputReader() failed to fork");
    }
    if (pid == 0) {
        ::dup2(output[1], 1);
        if (captureErrors) ::dup2(errorPipe[1], 2);
        prepareChildForExec();
        ::execvp(path.c_str(), terminated.argv());
        ::_exit(127);
    }
    ::close(output[1]);
    // The end of a pipe is seen only when no write end is open, so the parent must close its own
    // copies.
    if (errorPipe[1] >= 0) {
        ::close(errorPipe[1]);
        errorPipe[1] = -1;
    }
    descriptor = output[0];
    setNonBlocking(true);
}

OutputReader::~OutputReader() {
    try {
        MyDispatcher::instance().addChild(ChildProcess{MyDispatcher::clock(), pid, ExitCallback()});
    } catch (...) {
        // Without a dispatcher nobody reaps: the child is left to init.
    }
    if (errorPipe[0] >= 0) ::close(errorPipe[0]);
}

int OutputReader::events() {
    return (ended || failed) ? -1 : POLLIN;
}

void OutputReader::onRead() {
    const int room = capacity - filled();
    if (room <= 0) {
        ended = true;
        return;
    }
    const ssize_t n = ::read(descriptor, writePos, static_cast<size_t>(room));
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        failed = ended = true;
    } else if (n == 0) {
        ended = true;
    } else {
        writePos += n;
        // With a capacity of 100 and 60 bytes held, the next read asks for at most 40; if it gets
        // them, reading ends without waiting for end of file.
        if (filled() >= capacity) ended = true;
    }
}
