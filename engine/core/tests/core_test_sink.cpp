/*
 * Receives the engine's messages for the core tests and keeps them in order, so that a test can
 * compare what was sent. The callback copies text or progress out of the data, records the message
 * and then asks the test's answer function, if one is set, what to return. The record and the
 * answer are shared by the whole process, so a test should reset them before it starts.
 */
#include "core_test_sink.h"

#include <algorithm>

#include "core/engine_messages.h"

namespace {

std::function<int(unsigned int, void*)>& answerFunction() {
    static std::function<int(unsigned int, void*)> answer;
    return answer;
}

// Lists the messages whose data is read as a C string. A number in neither this list nor the
// progress one keeps just its raw pointer.
bool carriesText(unsigned int number) {
    switch (number) {
    case engine_message::kPrint:
    case engine_message::kNameLoaded:
    case engine_message::kCannotOpen:
    case engine_message::kMalformedBase:
    case engine_message::kEntryPointMissing:
    case engine_message::kSymbolReplaced:
    case engine_message::kSymbolUnresolved:
    case engine_message::kRelocationUnsupported:
    case engine_message::kCheckSignature:
    case engine_message::kBaseSignatureBad:
    case engine_message::kSetSignatureBad:
    case engine_message::kBaseOpenFailed:
    case engine_message::kSetOpenFailed:
    case engine_message::kPassword:
        return true;
    default:
        return false;
    }
}

bool carriesProgress(unsigned int number) {
    return number == engine_message::kLoadProgress || number == engine_message::kBaseHeaderRead ||
           number == engine_message::kBaseFinished || number == engine_message::kModuleNotLinked;
}

}  // namespace

int engineMessageCallback(unsigned int message, void* data) {
    CoreMessage sent{message, data, {}, {}};
    if (carriesText(message) && data != nullptr) sent.text = static_cast<const char*>(data);
    // Copied by value, so the record does not depend on the sender's structure after the call.
    if (carriesProgress(message) && data != nullptr) sent.progress = *static_cast<const LoadProgress*>(data);
    // Recorded before the answer runs, so an answer function already finds the current message in
    // the list.
    coreMessages().push_back(sent);
    return answerFunction() ? answerFunction()(message, data) : 0;
}

std::vector<CoreMessage>& coreMessages() {
    static std::vector<CoreMessage> messages;
    return messages;
}

void resetCoreSink() {
    coreMessages().clear();
    answerFunction() = nullptr;
}

void setCoreAnswer(std::function<int(unsigned int, void*)> answer) {
    answerFunction() = std::move(answer);
}

std::vector<unsigned int> coreNumbers(const std::vector<unsigned int>& leaveOut) {
    std::vector<unsigned int> numbers;
    for (const CoreMessage& message : coreMessages())
        if (std::find(leaveOut.begin(), leaveOut.end(), message.number) == leaveOut.end())
            numbers.push_back(message.number);
    return numbers;
}

std::vector<CoreMessage> coreMessagesWith(unsigned int number) {
    std::vector<CoreMessage> found;
    for (const CoreMessage& message : coreMessages())
        if (message.number == number) found.push_back(message);
    return found;
}
