/*
 * Trims and lower-cases INI text by fixed ASCII sets, without consulting the locale.
 */
#include "config/inisyntax.h"

namespace LyrConfig {

namespace {

const char* const INI_BLANKS = " \r\n\t";

}  // namespace

std::string trimIni(const std::string& text) {
    size_t first = text.find_first_not_of(INI_BLANKS);
    if (first == std::string::npos) return text;
    // A non-blank character exists by now, so this search cannot fail.
    size_t last = text.find_last_not_of(INI_BLANKS);
    return text.substr(first, last - first + 1);
}

std::string trimPiece(const std::string& text) {
    size_t first = text.find_first_not_of(INI_BLANKS);
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(INI_BLANKS);
    return text.substr(first, last - first + 1);
}

std::string lowerAscii(std::string text) {
    // Bytes outside A to Z pass unchanged, so multi-byte UTF-8 characters stay intact.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

}  // namespace LyrConfig
