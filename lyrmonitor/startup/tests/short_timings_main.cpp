// lyrmonitor with its long waits shortened for tests: a 1-second pid-file
// lock wait and timer tick, and no pause before the pid file is removed.
#include "module/moduleadapter.h"
#include "module/pidfilelock.h"
#include "monitor/monitor.h"
#include "startup/reloadloop.h"

int main(int argc, char** argv) {
    PidFileLock::waitSeconds() = 1;
    ModuleAdapterTiming::unloadPauseMicroseconds() = 0;
    Monitor::timerSeconds() = 1;
    return lyrmonitorMain(argc, argv);
}
