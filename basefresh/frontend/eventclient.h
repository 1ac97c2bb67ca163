// The update program's events to the middleware: one process-wide
// connection, over TCP or a UNIX stream socket, on which "basefresh_" events
// are written and nothing is read. Events are fire-and-forget: without a
// connection they are dropped, and a failed write ends the connection for
// the rest of the run, except for one new connection at exit that delivers
// "basefresh_stop".
#ifndef LYR_BASEFRESH_FRONTEND_EVENTCLIENT_H
#define LYR_BASEFRESH_FRONTEND_EVENTCLIENT_H

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace VXUPD {

class EventClient {
public:
    enum Mode { MODE_TCP = 1, MODE_UNIX = 2, MODE_NONE = 3 };

    // A write that cannot go on for this long fails (the middleware has
    // stopped reading).
    static constexpr int SEND_TIMEOUT_SECONDS = 5;
    // Longest text of an error event.
    static constexpr int ERROR_TEXT_MAX = 1022;

    // Remember the peer for the reconnection at exit and connect. -1 when no
    // socket can be made (or the UNIX path does not fit its address); 0
    // otherwise, connected or not.
    static int connectTcp(in_addr_t address, uint16_t port);
    static int connectUnix(const std::string& path);

    // The event with the single long value time(NULL).
    static void sendEvent(const char* name);
    // A struct of the text under memberName, and "time".
    static void sendTextEvent(const char* name, const std::string& text, const char* memberName);
    // A struct of "percent", "full_size", "load_size" (ints) and "time".
    static void sendProgress(const char* name, int percent, int fullSize, int loadSize);
    // Level 1 "basefresh_error", level 0 "basefresh_critical", with the
    // formatted text (cut at ERROR_TEXT_MAX characters) under "error"; other
    // levels send nothing. errno is kept.
    static void sendError(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Writes the whole frame; a failure drops the connection.
    static void write(const std::string& frame);

    // Run once by the process's static teardown: reconnects when needed and
    // sends "basefresh_stop", then closes.
    static void atExit();

    // State, for tests.
    static int descriptor();
    static int mode();
};

}  // namespace VXUPD

#endif
