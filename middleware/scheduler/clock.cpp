/*
 * Tells the time through one replaceable function, which gives real time until another is put in
 * its place. A file clock keeps no state but its path: it opens and reads the file at each call
 * and adds the real seconds since the last change. Any failure on the way gives real time.
 */
#include "clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::function<time_t()> middlewareClock = [] { return ::time(nullptr); };

namespace {

const size_t MAX_CLOCK_TEXT = 32;

// The number in the file and the file's change time; false when unreadable.
bool readClockFile(const std::string& path, long long& epoch, time_t& changed) {
    // Without O_NONBLOCK, opening a named pipe would wait for a writer; the check for a regular
    // file then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    char text[MAX_CLOCK_TEXT + 1];
    ssize_t size = 0;
    struct stat info;
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    (size = ::read(fd, text, MAX_CLOCK_TEXT)) > 0;
    ::close(fd);
    if (!ok) return false;
    text[size] = '\0';
    char* end = nullptr;
    errno = 0;
    epoch = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text) return false;
    changed = info.st_mtime;
    return true;
}

}  // namespace

std::function<time_t()> fileClock(const std::string& path) {
    return [path]() -> time_t {
        const time_t real = ::time(nullptr);
        long long epoch = 0;
        time_t changed = 0;
        if (!readClockFile(path, epoch, changed)) return real;
        // With 1000 in a file changed 5 seconds ago, this gives 1005.
        return static_cast<time_t>(epoch + (static_cast<long long>(real) - changed));
    };
}

void installClockFromEnvironment() {
    const char* path = std::getenv("LYR_CLOCK_FILE");
    if (path != nullptr && *path != '\0') middlewareClock = fileClock(path);
}
