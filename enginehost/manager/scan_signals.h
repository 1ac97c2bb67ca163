// The scan server's signals and the flags their handler sets: SIGRTMIN+3
// stops the server, SIGRTMIN+4 and SIGALRM cancel the running scan.
#ifndef LYR_MANAGER_SCAN_SIGNALS_H
#define LYR_MANAGER_SCAN_SIGNALS_H

#include <csignal>

extern volatile sig_atomic_t g_scanCancelRequested;
extern volatile sig_atomic_t g_scanStopRequested;

// Blocks SIGRTMIN+3, SIGRTMIN+4 and SIGALRM together (unblock false), or
// unblocks them (unblock true).
void blockScanSignals(bool unblock);

#endif
