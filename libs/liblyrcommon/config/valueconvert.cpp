// Text-to-value conversions of the section iterator.
#include <strings.h>

#include <limits>
#include <locale>
#include <sstream>

#include "config/inisyntax.h"
#include "config/sectioniterator.h"

namespace LyrConfig {

namespace {

// The value of a digit of the base, or -1. Hexadecimal takes upper-case letters only.
int digitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (base == 16 && c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

}  // namespace

int32_t SectionIterator::checkNumber(const std::string& text, int base) {
    // A number the result cannot hold is refused rather than read as 0.
    const uint32_t limit = uint32_t(std::numeric_limits<int32_t>::max());
    uint32_t number = 0;
    for (char c : text) {
        int digit = digitValue(c, base);
        if (digit < 0 || number > (limit - uint32_t(digit)) / uint32_t(base)) fail("this value is not number");
        number = number * uint32_t(base) + uint32_t(digit);
    }
    return int32_t(number);
}

double SectionIterator::parseDouble(const std::string& text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.')) fail("this value is not double");
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double number = 0;
    in >> number;
    if (in.fail()) {
        // Extraction marks a number too large for a double with the largest one.
        if (number == std::numeric_limits<double>::max()) fail("this value is not double");
        return 0;
    }
    return number;
}

bool SectionIterator::parseBool(const std::string& text) {
    const char* t = text.c_str();
    if (!strcasecmp(t, "yes") || !strcasecmp(t, "on") || !strcasecmp(t, "true") || text == "1") return true;
    if (!strcasecmp(t, "no") || !strcasecmp(t, "off") || !strcasecmp(t, "false") || text == "0") return false;
    fail("this value is not bool");
}

void SectionIterator::tokenize(const std::string& text, const std::string& separator,
                               std::vector<std::string>& out) {
    out.clear();
    if (text.empty()) return;
    if (separator.empty()) {
        out.push_back(trimPiece(text));
        return;
    }
    size_t start = 0;
    for (;;) {
        size_t found = text.find(separator, start);
        out.push_back(trimPiece(text.substr(start, found == std::string::npos ? std::string::npos : found - start)));
        if (found == std::string::npos) return;
        start = found + separator.size();
    }
}

}  // namespace LyrConfig
