// Test-side engine message sink for object processing: records every
// message with what it names at the moment it is sent, and answers through a
// test-chosen function (0 when none).
#ifndef LYR_CORE_TESTS_OBJPROC_SINK_H
#define LYR_CORE_TESTS_OBJPROC_SINK_H

#include <functional>
#include <string>
#include <vector>

namespace objproc_sink {

struct Message {
    unsigned int number;
    void* data;
    // 268: the name; 514/515/520/522: the virus name, 516: the warning name,
    // 517: the suspicion name, each composed to its full name
    std::string text;
};

using Answer = std::function<int(unsigned int number, void* data)>;

// Records a message and gives the answer (the sink's body).
int record(unsigned int number, void* data);

void reset();
void answerWith(Answer answer);
const std::vector<Message>& messages();
// The numbers sent, without the yield and step messages (258, 259).
std::vector<unsigned int> numbers();
int count(unsigned int number);
// The first message with the number, or null.
const Message* first(unsigned int number);

}  // namespace objproc_sink

#endif
