/*
 * Converts numbers between C++ values and their text in a message. Integers go straight to
 * lexical_cast, whose exception reports a failure, while a double must first match a written-out
 * grammar.
 */
#include "ipc/numbers.h"

#include <charconv>
#include <typeinfo>

#include <boost/lexical_cast.hpp>

namespace ipc {

std::string formatDouble(double value) {
    // Sixteen significant digits take at most 23 characters, as in -1.234567890123456e-308, so the
    // buffer cannot run out and r.ec needs no check.
    char text[64];
    std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 16);
    return std::string(text, r.ptr);
}

int parseInt(const std::string& text) {
    return boost::lexical_cast<int>(text);
}

long parseLong(const std::string& text) {
    return boost::lexical_cast<long>(text);
}

long long parseLongLong(const std::string& text) {
    return boost::lexical_cast<long long>(text);
}

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// [+-] (digits [. digits?] | . digits) ([eE] [+-] digits)?
bool isPlainFloat(const std::string& s) {
    size_t i = 0;
    const size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && isDigit(s[i])) ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && isDigit(s[i])) ++i, ++digits;
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass while "+", "." and
    // "e5" do not.
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < n && isDigit(s[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == n;
}

}  // namespace

double parseDouble(const std::string& text) {
    // lexical_cast by itself would accept "nan" and "inf".
    if (!isPlainFloat(text)) throw boost::bad_lexical_cast(typeid(std::string), typeid(double));
    return boost::lexical_cast<double>(text);
}

}  // namespace ipc
