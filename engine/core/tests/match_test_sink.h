// Test-side engine message sink for matching and base-function tests: it
// records every message and answers through a replaceable handler.
#ifndef LYR_CORE_TESTS_MATCH_TEST_SINK_H
#define LYR_CORE_TESTS_MATCH_TEST_SINK_H

#include <functional>
#include <vector>

struct SinkMessage {
    unsigned int number;
    void* data;
};

namespace match_sink {

using Handler = std::function<int(unsigned int number, void* data)>;

// Clears the record and answers 0 to every message.
void reset();
// Answers (and may throw) through handler from now on.
void answerWith(Handler handler);
const std::vector<SinkMessage>& sent();
// Messages of one number, in order.
std::vector<SinkMessage> sentWith(unsigned int number);

}  // namespace match_sink

#endif
