/*
 * Stores a copy of each message the engine sends in one list shared by the helpers, so a test
 * clears it, drives the engine and then reads back what was sent. The callback answers 0 to every
 * message.
 */
#include "linker_test_sink.h"

#include <algorithm>
#include <cstring>

#include "core/linker_messages.h"

namespace {

// For other numbers the data is kept as a bare pointer and never read as a string.
bool carriesText(unsigned int number) {
    return number == engine_message::kPrint || number == engine_message::kSourceFile ||
           number == engine_message::kSymbolReplaced || number == engine_message::kSymbolUnresolved ||
           number == engine_message::kRelocationUnsupported;
}

}  // namespace

int engineMessageCallback(unsigned int message, void* data) {
    SentMessage sent{message, data, {}, nullptr};
    if (carriesText(message) && data != nullptr) sent.text = static_cast<const char*>(data);
    // The pointer follows the text's closing zero and may be unaligned, so its bytes are copied.
    if (message == engine_message::kSourceFile && data != nullptr)
        std::memcpy(&sent.module, static_cast<const char*>(data) + sent.text.size() + 1, sizeof sent.module);
    sentMessages().push_back(sent);
    return 0;
}

std::vector<SentMessage>& sentMessages() {
    static std::vector<SentMessage> messages;
    return messages;
}

void clearMessages() {
    sentMessages().clear();
}

std::vector<unsigned int> sentNumbers() {
    std::vector<unsigned int> numbers;
    for (const SentMessage& message : sentMessages()) numbers.push_back(message.number);
    return numbers;
}

std::vector<SentMessage> sentWith(unsigned int number) {
    std::vector<SentMessage> found;
    std::copy_if(sentMessages().begin(), sentMessages().end(), std::back_inserter(found),
                 [number](const SentMessage& message) { return message.number == number; });
    return found;
}
