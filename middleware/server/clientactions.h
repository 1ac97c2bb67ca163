// The short-lived client runs of the middleware program: its command line,
// the "--status" probe and the "--stop" request.
#ifndef LYR_MIDDLEWARE_CLIENTACTIONS_H
#define LYR_MIDDLEWARE_CLIENTACTIONS_H

#include <sys/un.h>

#include <string>

// Fills a local socket address with the path; a path that does not fit
// (more than 107 bytes) throws std::runtime_error instead of being cut.
void makeUnixAddress(const std::string& path, sockaddr_un& address);

// True when a daemon accepts connections on the path. A socket file that
// refuses the connection is stale and is removed; nothing else is.
bool isMiddlewareRunning(const std::string& path);

// Sends "root-stop-middleware" and waits until the daemon closes the
// connection. An empty path does nothing.
void sendStopRequest(const std::string& path);

void printVersionLine();

// Handles every argument in order; true when the daemon is to start.
// Runtime errors end the program.
bool handleCommandLine(int argc, char** argv);

#endif
