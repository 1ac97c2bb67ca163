/*
 * Turns the script text into a list of steps per connection and finds the list for a given
 * connection number. Parsing goes line by line and keeps a pointer to the list chosen by the
 * latest connection line; each step is appended there, a send's text being unescaped first. The
 * first bad line throws, so a caller gets a whole script or none.
 */
#include "scand_script.h"

#include <sstream>
#include <stdexcept>

const ScandSteps* ScandScript::stepsFor(int connection) const {
    auto found = connections.find(connection);
    // A connection's own list wins over "*", even when it is empty. The pointer leads into this
    // script, which must outlive its use.
    if (found != connections.end()) return &found->second;
    return hasOther ? &other : nullptr;
}

std::string unescapeScandText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x':
            // Here i stands on the x, and two more characters must follow. In "\x41" i is 1 and
            // the size 4, so 3 < 4 holds, "41" becomes 'A' and i moves to the last digit.
            if (i + 2 < text.size()) {
                out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                throw std::runtime_error("bad \\x escape");
            }
            break;
        default: out += next;
        }
    }
    return out;
}

ScandScript parseScandScript(const std::string& text) {
    ScandScript script;
    ScandSteps* current = nullptr;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t blank = line.find(' ');
        const std::string verb = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (verb == "connection") {
            if (rest == "*") {
                script.hasOther = true;
                current = &script.other;
            } else {
                // Creates the list when it is new; a number named again goes on with its earlier
                // steps.
                current = &script.connections[std::stoi(rest)];
            }
            continue;
        }
        if (current == nullptr) throw std::runtime_error("step before any connection: " + line);
        ScandStep step;
        step.verb = verb;
        if (verb == "send") {
            step.text = unescapeScandText(rest);
        } else if (verb == "read" || verb == "pause") {
            step.number = std::stol(rest);
        } else if (verb == "fill") {
            std::istringstream args(rest);
            args >> step.number >> step.character;
        } else if (verb != "line" && verb != "upload" && verb != "close") {
            throw std::runtime_error("unknown step: " + line);
        }
        current->push_back(step);
    }
    return script;
}
