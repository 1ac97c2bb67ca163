// The monitor's entry point after the command line: the reload loop that
// runs one daemon pass after another while the configuration asks for it,
// its error handlers and the wrap-up that gives the exit status.
#ifndef LYRMONITOR_STARTUP_RELOADLOOP_H
#define LYRMONITOR_STARTUP_RELOADLOOP_H

#include "startup/passpreparation.h"

namespace LyrMonitor {
// Exit status when the bases cannot be loaded at set-up.
const int EXIT_NO_BASES = 50;
}  // namespace LyrMonitor

// Runs the passes until one ends without asking for another; gives 0, 30 or 50.
int runReloadLoop(MonitorEntry& entry);

// The whole program: the command line, then the reload loop.
int lyrmonitorMain(int argc, char** argv);

#endif
