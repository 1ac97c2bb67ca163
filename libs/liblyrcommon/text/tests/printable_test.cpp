/*
 * Compares printable's output with a table of names: plain text and valid UTF-8 stay, while
 * control characters, broken UTF-8 and backslashes come out escaped.
 */
#include <gtest/gtest.h>

#include "text/printable.h"

namespace {

TEST(Printable, NamesArePrintedOnOneLineWithoutForgeries) {
    // Input first, then the expected text. A doubled backslash in a literal is one character, so a
    // newline byte becomes the four characters \x0A.
    const std::pair<std::string, std::string> table[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"a\nb.txt: infected: Lyr.Test.EICAR", "a\\x0Ab.txt: infected: Lyr.Test.EICAR"},
        {"tab\there\rcr", "tab\\x09here\\x0Dcr"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},  // valid UTF-8 kept
        {"bad\xFF\xC3", "bad\\xFF\\xC3"},                      // stray and cut-off bytes
        {"over\xC0\xAF", "over\\xC0\\xAF"},                    // overlong '/'
        {"sur\xED\xA0\x80", "sur\\xED\\xA0\\x80"},             // a surrogate
        {"c1\xC2\x85", "c1\\xC2\\x85"},                        // NEL, a C1 control
        {"esc\x1b[2J", "esc\\x1B[2J"},
    };
    for (const auto& row : table) EXPECT_EQ(printable(row.first), row.second) << row.second;
}

}  // namespace
