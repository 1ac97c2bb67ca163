// eventclient_probe unix PATH | tcp ADDRESS PORT | none, then steps:
//   connect           connect as the update program does, then "basefresh_start"
//   progress N        N progress events
//   source URL        one "basefresh_upd_source" event
//   error LEVEL N     an error event with a text of N characters (errno kept?)
//   check             "basefresh_avbase_check"
//   until-dropped     progress events until the connection is gone
//   wait              prints "waiting", then waits for a line on standard input
//   state             prints "connected" or "dropped"
// Prints "connect R" for a connect call, "errno N" after an error event, and
// "done" at the end; the process then ends normally, so its static teardown
// sends "basefresh_stop".
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/eventclient.h"

using VXUPD::EventClient;

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string errorText(int length) {
    std::string text;
    while (int(text.size()) < length) text += char('a' + text.size() % 26);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    int at = 2;
    std::string path, address;
    int port = 0;
    if (mode == "unix" && argc > 2) {
        path = argv[at++];
    } else if (mode == "tcp" && argc > 3) {
        address = argv[at++];
        port = std::atoi(argv[at++]);
    } else if (mode != "none") {
        return 2;
    }
    for (; at < argc; ++at) {
        const std::string step = argv[at];
        if (step == "connect") {
            int result = -1;
            if (mode == "unix") {
                result = EventClient::connectUnix(path);
            } else if (mode == "tcp") {
                const in_addr_t peer = ::inet_addr(address.c_str());
                result = EventClient::connectTcp(peer, uint16_t(port & 0xffff));
            }
            say("connect " + std::to_string(result));
            EventClient::sendEvent("basefresh_start");
        } else if (step == "progress" && at + 1 < argc) {
            const int count = std::atoi(argv[++at]);
            for (int i = 0; i < count; ++i) EventClient::sendProgress("basefresh_progress", i % 101, 5000000, i);
        } else if (step == "source" && at + 1 < argc) {
            EventClient::sendTextEvent("basefresh_upd_source", argv[++at], "url");
        } else if (step == "error" && at + 2 < argc) {
            const int level = std::atoi(argv[++at]);
            const std::string text = errorText(std::atoi(argv[++at]));
            errno = EACCES;
            EventClient::sendError(level, "%s", text.c_str());
            say("errno " + std::to_string(errno));
        } else if (step == "check") {
            EventClient::sendEvent("basefresh_avbase_check");
        } else if (step == "until-dropped") {
            for (int i = 0; i < 100000 && EventClient::descriptor() >= 0; ++i)
                EventClient::sendProgress("basefresh_progress", 1, 2, 3);
        } else if (step == "wait") {
            say("waiting");
            char line[16];
            if (std::fgets(line, sizeof line, stdin) == nullptr) return 3;
        } else if (step == "state") {
            say(EventClient::descriptor() >= 0 ? "connected" : "dropped");
        } else {
            return 2;
        }
    }
    say("done");
    return 0;
}
