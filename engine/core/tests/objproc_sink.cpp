/*
 * Keeps a log of the messages the engine sends and lets a test choose the replies.
 * engineMessageCallback hands each message to record, which stores it with its text and then asks
 * the answer function. The log and the answer are globals shared by all tests in the process, and
 * reset clears both, so a test has to set its answer after the reset.
 */
#include "objproc_sink.h"

#include <algorithm>

#include "core/base_work.h"
#include "core/engine_messages.h"
#include "core/engine_object.h"

namespace objproc_sink {

namespace {

std::vector<Message> g_messages;
Answer g_answer;

std::string textOf(unsigned int number, void* data) {
    if (data == nullptr) return {};
    // Not every message carries an object: for kExamine and kPrint the data is the text itself.
    // The pointer is therefore read as an object only in the cases that name a detection.
    auto* object = static_cast<EngineObject*>(data);
    // Names of detections point into the bases' names text, where they may
    // refer to the lines before them: composed while they are still there.
    auto safe = [](const char* text) {
        // A missing name is logged as empty text, since std::string cannot be built from null.
        if (text == nullptr) return std::string();
        char composed[512] = {};
        // When composing gives null, the raw name is logged instead, so the message still shows
        // what it was about.
        return std::string(Engine_ComposeName(composed, text) != nullptr ? composed : text);
    };
    switch (number) {
        case engine_message::kExamine:
        case engine_message::kPrint: return static_cast<const char*>(data);
        case engine_message::kInfected:
        case engine_message::kCured:
        case engine_message::kDeleted:
        case engine_message::kCureFailed: return safe(object->virusName);
        case engine_message::kWarning: return safe(object->warningName);
        case engine_message::kSuspicious: return safe(object->suspicionName);
        default: return {};
    }
}

}  // namespace

int record(unsigned int number, void* data) {
    // Logged before the handler runs, so a handler that calls count already sees the message it is
    // answering. Of the data only the pointer is kept, and what it points to may have changed by
    // the time a test looks.
    g_messages.push_back({number, data, textOf(number, data)});
    return g_answer ? g_answer(number, data) : 0;
}

void reset() {
    g_messages.clear();
    g_answer = nullptr;
}

void answerWith(Answer answer) {
    g_answer = std::move(answer);
}

const std::vector<Message>& messages() {
    return g_messages;
}

std::vector<unsigned int> numbers() {
    std::vector<unsigned int> result;
    for (const Message& m : g_messages)
        if (m.number != engine_message::kYield && m.number != engine_message::kStepDone) result.push_back(m.number);
    return result;
}

int count(unsigned int number) {
    return int(std::count_if(g_messages.begin(), g_messages.end(),
                             [number](const Message& m) { return m.number == number; }));
}

// The result points into the log, so it is good only until the next message is recorded or the log
// is reset: adding to the vector may move its elements.
const Message* first(unsigned int number) {
    for (const Message& m : g_messages)
        if (m.number == number) return &m;
    return nullptr;
}

}  // namespace objproc_sink

int engineMessageCallback(unsigned int message, void* data) {
    return objproc_sink::record(message, data);
}
