/*
 * Turns the output of the base-test program into three counts in the dispatcher's update state.
 * The work happens in the destructor: once the reader goes away, the collected text is parsed line
 * by line and a signatures_updated event is broadcast. Counts are written straight into the shared
 * state, so a line that fails leaves the earlier ones stored and suppresses only the event.
 */
#include "signaturesreader.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "middlewareconfig.h"
#include "mydispatcher.h"
#include "programsettings.h"
#include "textutils.h"

namespace {

// The first argument is the program's own name, as argv[0] is by convention.
ArgVector testProgramArgs(const std::string& basesPath) {
    ArgVector args;
    args.pushString(baseName(MiddlewareSettings::AVBasesTestPath));
    args.pushString(basesPath);
    return args;
}

}  // namespace

SignaturesReader::SignaturesReader(const std::string& basesPath)
    : OutputReader(MiddlewareSettings::AVBasesTestPath, testProgramArgs(basesPath), m_Buffer, BUFFER_SIZE,
                   false) {}

SignaturesReader::~SignaturesReader() {
    if (failed) return;
    try {
        MyDispatcher& dispatcher = MyDispatcher::instance();
        UpdateState& state = dispatcher.updateState;
        // Empty output parses successfully, so the event then repeats the counts already in the
        // state.
        if (!parseSignatures(std::string(bufferStart, static_cast<size_t>(filled())), state)) return;
        ipc::Struct counts;
        counts["standard"] = state.signaturesStandard;
        counts["extended"] = state.signaturesExtended;
        counts["redundant"] = state.signaturesRedundant;
        Response event(Response::KIND_EVENT, "signatures_updated");
        event.values.push_back(ipc::Value(counts));
        // An exception leaving a destructor would end the process, so a failed broadcast is
        // dropped by the handler below.
        dispatcher.broadcast(event);
    } catch (...) {
    }
}

void parseSignaturesLine(const std::string& original, UpdateState& state) {
    std::string line = trimText(original);
    // The unsigned char parameter matters: tolower() is undefined for negative char values.
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t marker = line.find("records:");
    if (marker == std::string::npos) return;
    // Skips the eight characters of the marker and one separator. A line that ends at the colon
    // puts start one past its size and throws.
    const size_t start = marker + 9;
    if (start > line.size()) throw std::runtime_error("no count after the marker");
    const size_t stop = line.find('.', start);
    const int count =
        lexicalInt(line.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
    // The order decides when a line holds several set words: "standard and extended records: 9."
    // counts as extended.
    if (line.find("extended") != std::string::npos) {
        state.signaturesExtended = count;
    } else if (line.find("standard") != std::string::npos) {
        state.signaturesStandard = count;
    } else if (line.find("redundant") != std::string::npos) {
        state.signaturesRedundant = count;
    }
}

bool parseSignatures(const std::string& text, UpdateState& state) {
    std::istringstream in(text);
    try {
        for (int i = 0; i < 3; ++i) {
            std::string line;
            // Past the end of the text getline() leaves the line empty, which stores nothing, so
            // fewer than three lines are no failure.
            std::getline(in, line);
            parseSignaturesLine(line, state);
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}
