// Reads a child program's standard output into the owner's buffer from the
// poll loop, never blocking on a slow child. When the reader goes, its
// child goes to the dispatcher's reap list.
#ifndef LYR_MIDDLEWARE_OUTPUTREADER_H
#define LYR_MIDDLEWARE_OUTPUTREADER_H

#include <sys/types.h>

#include <string>

#include "processes.h"
#include "socket.h"

class OutputReader : public Socket {
public:
    // Starts the program with its output (and, when asked, its error output)
    // on pipes; throws std::runtime_error when a pipe or the fork fails. The
    // buffer belongs to the owner and must outlive the reader.
    OutputReader(const std::string& path, const ArgVector& args, char* buffer, int capacity,
                 bool captureErrors);
    ~OutputReader() override;

    int events() override;
    void onRead() override;
    void onHangup() override { ended = true; }
    void onError() override {
        ended = true;
        failed = true;
    }

    int filled() const { return static_cast<int>(writePos - bufferStart); }
    bool hasEnded() const { return ended; }

protected:
    int errorPipe[2] = {-1, -1};
    pid_t pid = -1;
    bool ended = false;
    bool failed = false;
    char* writePos;
    char* bufferStart;
    int capacity;
};

#endif
