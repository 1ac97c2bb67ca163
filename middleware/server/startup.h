// The daemon's life once the command line leaves it to start: checks,
// registration, the listening socket, detaching, the loop and the end.
#ifndef LYR_MIDDLEWARE_STARTUP_H
#define LYR_MIDDLEWARE_STARTUP_H

#include <string>
#include <vector>

// The first empty program path setting, as the runtime error
// "path to <name> is not set in configuration file".
void checkProgramPaths();

// Removes what an earlier instance, killed, left behind: temporary copies of
// the files it saves (the configuration, the statistics) beside them and the
// children's files in the temporary folder, only by their own names, only
// the daemon user's, never through a link; each removal goes to the log.
void removeLeftovers(const std::vector<std::string>& savedFiles);

// SIGINT stops the loop; SIGPIPE and SIGCHLD are blocked.
void installSignals();

// The listening socket at the address: non-blocking, close-on-exec, bound
// under the temporary name beside it with a umask that lets nobody in,
// given mode 0770, owner root and the users' group (a line says when the
// group cannot be set), then linked to the address, never over a file
// already there. Returns the descriptor.
int createListeningSocket(const std::string& address);
std::string listeningSocketTemporaryName(const std::string& address);

// Runs the daemon; returns the exit status. Runtime errors reach the caller.
int runMiddleware(int argc, char** argv);

#endif
