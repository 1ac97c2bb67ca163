// A compact text of a parameter tree for comparing whole trees in tests:
// texts as name="value", arrays as name=["a","b"], sections as name{...}.
#ifndef LYR_CONFIG_TESTS_TREETEXT_H
#define LYR_CONFIG_TESTS_TREETEXT_H

#include <string>
#include <vector>

#include "config/params.h"

namespace configtest {

// Declared ahead because the two functions call each other: treeText writes a member's value with
// valueText, which goes back to treeText for a section.
inline std::string valueText(const VXPARAM::Value* value);

inline std::string treeText(const VXPARAM::Params& params) {
    std::vector<std::string> names;
    params.keys(names);
    std::string out;
    for (const auto& name : names) {
        // The blank goes before each entry but the first, so an empty tree gives "" and no blank
        // is left at the end.
        if (!out.empty()) out += ' ';
        const VXPARAM::Value* value = params.get(name, true);
        out += name;
        if (value->type() != VXPARAM::Value::PARAMS) out += '=';
        out += valueText(value);
    }
    return out;
}

// The type is found by dynamic_cast. A null pointer gives null without quotes, which keeps it
// apart from a text reading "null".
inline std::string valueText(const VXPARAM::Value* value) {
    if (!value) return "null";
    if (auto* text = dynamic_cast<const VXPARAM::StringValue*>(value)) return '"' + text->text() + '"';
    if (auto* section = dynamic_cast<const VXPARAM::ParamsValue*>(value))
        return '{' + treeText(section->params()) + '}';
    if (auto* array = dynamic_cast<const VXPARAM::ArrayValue*>(value)) {
        std::string out = "[";
        for (unsigned i = 0; i < array->size(); ++i) out += (i ? "," : "") + valueText(array->at(i));
        return out + ']';
    }
    return "?";
}

}  // namespace configtest

#endif
