// Test-side host of the engine core: records every engine message with the
// text or progress record it carried, and answers as the test asks.
#ifndef LYR_CORE_TESTS_CORE_TEST_SINK_H
#define LYR_CORE_TESTS_CORE_TEST_SINK_H

#include <functional>
#include <string>
#include <vector>

#include "core/base_file.h"

struct CoreMessage {
    unsigned int number;
    void* data;
    std::string text;       // for messages that carry a path, name or line
    LoadProgress progress;  // a copy, for messages that carry LPS
};

// Messages since the last reset; the answer function (default: 0 to all).
std::vector<CoreMessage>& coreMessages();
void resetCoreSink();
void setCoreAnswer(std::function<int(unsigned int, void*)> answer);

// Numbers in order, leaving out the given ones (such as yields).
std::vector<unsigned int> coreNumbers(const std::vector<unsigned int>& leaveOut = {});
std::vector<CoreMessage> coreMessagesWith(unsigned int number);

#endif
