// lyrmonitor with its long waits shortened for tests: a 1-second pid-file
// lock wait and timer tick, and no pause before the pid file is removed.
//
// With LYRMONITOR_SETUP_GATE naming a FIFO, every pass's set-up waits (at
// most a minute) once the device is open until one byte arrives there, so a
// test can signal a daemon that is still setting up.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "module/moduleadapter.h"
#include "module/pidfilelock.h"
#include "monitor/monitor.h"
#include "startup/reloadloop.h"

namespace {

const int GATE_WAIT_MS = 60000;

void waitAtGate(const std::string& fifo) {
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    pollfd gate{fd, POLLIN, 0};
    char byte;
    if (poll(&gate, 1, GATE_WAIT_MS) > 0 && read(fd, &byte, 1) != 1) {
        // The writer went away without a byte: the set-up goes on.
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    PidFileLock::waitSeconds() = 1;
    ModuleAdapterTiming::unloadPauseMicroseconds() = 0;
    Monitor::timerSeconds() = 1;
    if (const char* gate = std::getenv("LYRMONITOR_SETUP_GATE")) {
        const std::string fifo = gate;
        Monitor::setUpHook() = [fifo] { waitAtGate(fifo); };
    }
    return lyrmonitorMain(argc, argv);
}
