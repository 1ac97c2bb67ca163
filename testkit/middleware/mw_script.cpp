/*
 * Turns script text into rules and script words into event frames. parseMwScript checks the verb
 * but keeps the arguments as plain words; mwFrame gives them types through scriptValue, so a
 * malformed value throws when its frame is built, not at parsing. Neither keeps state between
 * calls.
 */
#include "mw_script.h"

#include <sstream>
#include <stdexcept>

namespace {

const char* const kVerbs[] = {"send", "pair", "split", "raw", "close", "sleep"};

bool knownVerb(const std::string& verb) {
    for (const char* known : kVerbs)
        if (verb == known) return true;
    return false;
}

ipc::Value scriptValue(const std::string& word) {
    if (word == "true") return ipc::Value(true);
    if (word == "false") return ipc::Value(false);
    if (word.compare(0, 2, "i:") == 0) return ipc::Value(std::stoi(word.substr(2)));
    if (word.compare(0, 2, "s:") == 0) return ipc::Value(word.substr(2));
    throw std::runtime_error("bad value " + word);
}

}  // namespace

std::vector<MwRule> parseMwScript(const std::string& text) {
    std::vector<MwRule> rules;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        MwRule rule;
        in >> rule.trigger >> rule.action.verb;
        // A line of blanks only gets here with no trigger; a trigger without a verb goes on and
        // throws below.
        if (rule.trigger.empty()) continue;
        if (!knownVerb(rule.action.verb)) throw std::runtime_error("bad script line: " + line);
        // "ping#2" becomes trigger "ping" with occurrence 2; without a mark occurrence stays 0.
        const size_t mark = rule.trigger.find('#');
        if (mark != std::string::npos) {
            rule.occurrence = std::stoi(rule.trigger.substr(mark + 1));
            rule.trigger.erase(mark);
        }
        std::getline(in, rule.action.rest);
        // Drops just the blank that separates verb and text, so further leading blanks survive for
        // raw.
        if (!rule.action.rest.empty() && rule.action.rest[0] == ' ') rule.action.rest.erase(0, 1);
        std::istringstream words(rule.action.rest);
        for (std::string word; words >> word;) rule.action.words.push_back(word);
        rules.push_back(rule);
    }
    return rules;
}

std::string mwFrame(const std::string& name, const std::vector<std::string>& values) {
    Response message(Response::KIND_EVENT, name);
    for (const auto& word : values) message.values.push_back(scriptValue(word));
    std::string frame;
    message.toFrame(frame);
    return frame;
}
