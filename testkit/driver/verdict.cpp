/*
 * Turns the name lists and flags of one scanned object into a single line of text. verdictWord
 * picks the main verdict, and verdictLine builds on that word to choose which names to print and
 * what to add in brackets. isFinding looks at the lists alone, so an unreadable object is no
 * finding.
 */
#include "verdict.h"

#include "wrapper/scan_options.h"

namespace {

// An empty name becomes "(unnamed)", so each name adds text and the separator test holds: "" and
// "A" give "(unnamed), A".
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name.empty() ? "(unnamed)" : name;
    }
    return text;
}

}  // namespace

bool isFinding(const VerdictInput& in) {
    return !in.infected.empty() || !in.cured.empty() || !in.warnings.empty() || !in.suspicious.empty();
}

// The order of the checks is the order of importance, so an I/O error shows only when nothing was
// found. "cured" needs as many cured names as infected ones and no failed cure: A and B infected
// with A cured is 1 against 2, hence "infected".
std::string verdictWord(const VerdictInput& in) {
    if (!in.infected.empty())
        return in.cured.size() >= in.infected.size() && !(in.flags & LYRAV_R_CURE_FAILED) ? "cured" : "infected";
    if (!in.cured.empty()) return "cured";
    if (!in.warnings.empty()) return "warning";
    if (!in.suspicious.empty()) return "suspicious";
    if (in.flags & LYRAV_R_IO_ERROR) return "not fully scanned";
    return "clean";
}

std::string verdictLine(const std::string& name, const VerdictInput& in) {
    const std::string word = verdictWord(in);
    std::string line = name + ": " + word;
    if (word == "infected" && (in.flags & LYRAV_R_CURE_FAILED)) line += " (cure failed)";
    if (word == "infected") {
        line += ": " + joined(in.infected);
        if (!in.cured.empty()) line += " (cured: " + joined(in.cured) + ")";
    } else if (word == "cured") {
        line += ": " + joined(in.cured.empty() ? in.infected : in.cured);
    } else if (word == "warning") {
        line += ": " + joined(in.warnings);
    } else if (word == "suspicious") {
        line += ": " + joined(in.suspicious);
    }
    // The other verdicts end here; just infected and cured lines go on to name lesser findings.
    if (word != "infected" && word != "cured" && word != "clean") return line;
    // Lesser findings beside the main one.
    if (word != "clean" && !in.warnings.empty()) line += " (warning: " + joined(in.warnings) + ")";
    if (word != "clean" && !in.suspicious.empty()) line += " (suspicious: " + joined(in.suspicious) + ")";
    return line;
}
