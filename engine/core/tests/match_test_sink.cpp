/*
 * Keeps the engine's messages and one replaceable handler in file-wide state, so reset() must
 * separate one test from the next.
 */
#include "match_test_sink.h"

#include "core/linker_messages.h"

namespace {
std::vector<SinkMessage> g_sent;
match_sink::Handler g_handler;
}  // namespace

int engineMessageCallback(unsigned int message, void* data) {
    // Recorded before the handler runs, so a message stays in the list even if the handler throws.
    g_sent.push_back({message, data});
    return g_handler ? g_handler(message, data) : 0;
}

namespace match_sink {

void reset() {
    g_sent.clear();
    g_handler = nullptr;
}

void answerWith(Handler handler) {
    g_handler = std::move(handler);
}

const std::vector<SinkMessage>& sent() {
    return g_sent;
}

std::vector<SinkMessage> sentWith(unsigned int number) {
    std::vector<SinkMessage> found;
    for (const SinkMessage& m : g_sent)
        if (m.number == number) found.push_back(m);
    return found;
}

}  // namespace match_sink
