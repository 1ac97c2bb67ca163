// The update readers' loop over a LAX parser, as a test stand-in: one line per
// element ("DEPTH NAME ATTR=HEXVALUE ..."), children read one level deeper.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/laxxml.h"

namespace updtest {

inline std::string hexText(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The loop's result: 0 or 1 on success, a negative code returned by the parser.
// XmlException passes through to the caller.
inline int walkLevel(VXUPD::LAX::Parser& parser, unsigned depth, std::vector<std::string>& lines) {
    VXUPD::LAX::Element element;
    VXUPD::LAX::Attributes attributes;
    int result;
    while ((result = parser.readElement(element)) == 0) {
        element.readAttributes(attributes);
        std::string line = std::to_string(depth) + " " + element.nameText();
        for (const auto& pair : attributes.pairs()) line += " " + pair.first + "=" + hexText(pair.second);
        lines.push_back(line);
        if (!element.isEmpty()) {
            const int children = walkLevel(parser, depth + 1, lines);
            if (children < 0) return children;
        }
        result = parser.readEndTag(element);
        if (result != 0) break;
    }
    return result;
}

// The lines of every element, then "error TEXT" or "error CODE" when the parse failed.
inline bool walkDocument(const std::string& document, std::vector<std::string>& lines) {
    VXUPD::LAX::Parser parser(document.data(), document.data() + document.size());
    try {
        const int result = walkLevel(parser, 0, lines);
        if (result < 0) {
            lines.push_back("error " + std::to_string(result));
            return false;
        }
    } catch (const VXUPD::LAX::XmlException& error) {
        lines.push_back(std::string("error ") + error.what());
        return false;
    }
    return true;
}

}  // namespace updtest
