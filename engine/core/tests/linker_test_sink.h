// Test-side engine message sink: records every message the engine sends.
#ifndef LYR_CORE_TESTS_LINKER_TEST_SINK_H
#define LYR_CORE_TESTS_LINKER_TEST_SINK_H

#include <string>
#include <vector>

struct SentMessage {
    unsigned int number;
    void* data;
    std::string text;  // the data as a text, for the messages that carry one
    void* module;      // for a source-file report: the pointer after the text
};

// Messages sent since the last clear. Each test starts with clearMessages().
std::vector<SentMessage>& sentMessages();
void clearMessages();
// The numbers of the messages sent, in order.
std::vector<unsigned int> sentNumbers();
// Messages with the given number.
std::vector<SentMessage> sentWith(unsigned int number);

#endif
