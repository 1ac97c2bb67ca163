#include "termination.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "frontend/updaterconfiguration.h"
#include "options.h"
#include "process.h"
#include "report.h"

namespace VXUPD {

namespace {

volatile sig_atomic_t g_TerminationSignal = 0;

}  // namespace

void onUpdaterSignal(int number) {
    if (number != SIGTERM && number != SIGINT) return;
    g_TerminationSignal = number;
    killChildCommand();
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onUpdaterSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    for (int number : {SIGHUP, SIGALRM, SIGPIPE, SIGUSR2}) ::signal(number, SIG_IGN);
}

bool terminationRequested() { return g_TerminationSignal != 0; }

void terminateIfRequested() {
    if (!terminationRequested()) return;
    report(0, 0, CONSOLE_ERRORS, "Terminating updater");
    removePidFile();
    killChildCommand();
    updaterConfiguration.removeTempFolder();
    consoleClearProgress();
    std::fflush(stdout);
    ::_exit(10);
}

}  // namespace VXUPD
