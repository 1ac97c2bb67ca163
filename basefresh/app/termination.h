// SIGTERM and SIGINT end a run with exit code 10. The handler only records
// the signal and stops a running command; the update library sees the
// request through its cancel question and unwinds, and the main flow then
// reports "Terminating updater", removes the pid file and the run's folder and
// ends the process without the normal exit (so no "basefresh_stop").
#ifndef LYR_BASEFRESH_APP_TERMINATION_H
#define LYR_BASEFRESH_APP_TERMINATION_H

namespace VXUPD {

// SIGTERM and SIGINT to onUpdaterSignal; SIGHUP, SIGALRM, SIGPIPE and SIGUSR2
// ignored.
void installSignalHandlers();
void onUpdaterSignal(int number);
bool terminationRequested();
// When a termination signal came: the steps above and _exit(10).
void terminateIfRequested();

}  // namespace VXUPD

#endif
