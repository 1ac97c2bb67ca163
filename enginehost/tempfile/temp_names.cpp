#include "enginehost/tempfile/temp_names.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

namespace EngineHostTemp {

namespace {

// Draws before giving up on a folder where every name seems taken (a name cut
// by a small buffer is the same at every draw).
const int MAX_DRAWS = 1000;

// Names come from a generator seeded in each process: a child must not draw
// the names its parent drew, nor a sequence another process can predict.
unsigned nextRandom() {
    static pid_t seededFor = 0;
    static std::mt19937 generator;
    if (seededFor != ::getpid()) {
        seededFor = ::getpid();
        unsigned seed = 0;
        if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
            seed = static_cast<unsigned>(::time(nullptr)) ^ static_cast<unsigned>(seededFor) << 16;
        generator.seed(seed);
    }
    return static_cast<unsigned>(generator() >> 1);
}

bool usable(const char* folder) { return folder != nullptr && *folder && ::access(folder, R_OK | W_OK) == 0; }

}  // namespace

std::string temporaryFolder() {
    for (const char* variable : {"TMP", "TEMP"}) {
        const char* value = std::getenv(variable);
        if (usable(value)) return value;
    }
    return "/tmp";
}

int createExclusive(const char* prefix, const char* suffix, char* buffer, size_t size) {
    return createExclusiveIn(temporaryFolder(), prefix, suffix, buffer, size);
}

int createExclusiveIn(const std::string& folder, const char* prefix, const char* suffix, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        errno = EINVAL;
        return -1;
    }
    for (int draw = 0; draw < MAX_DRAWS; ++draw) {
        std::snprintf(buffer, size, "%s/%s%x%04x%s", folder.c_str(), prefix, unsigned(::getpid()),
                      nextRandom(), suffix);
        int fd = ::open(buffer, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (fd >= 0) return fd;
        if (errno != EEXIST && errno != EAGAIN && errno != ETXTBSY) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace EngineHostTemp
