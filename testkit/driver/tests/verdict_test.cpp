/*
 * Feeds a table of results to verdictLine and isFinding and compares the text and the finding flag
 * of each row, without files or a driver process.
 */
#include <gtest/gtest.h>

#include "verdict.h"
#include "wrapper/scan_options.h"

namespace {

struct VerdictCase {
    VerdictInput input;
    const char* line;
    bool finding;
};

TEST(Verdict, EachFindingReadsAsAUserExpects) {
    // The braces fill VerdictInput in its declared order: infected, cured, warnings, suspicious,
    // flags. The row with an I/O error alone is no finding although it is not clean, and the last
    // row shows that an empty name still counts as an infection.
    const VerdictCase table[] = {
        {{}, "f: clean", false},
        {{{"Lyr.Test.EICAR"}, {}, {}, {}, LYRAV_R_INFECTED}, "f: infected: Lyr.Test.EICAR", true},
        {{{"A"}, {"A"}, {}, {}, LYRAV_R_INFECTED | LYRAV_R_CURED}, "f: cured: A", true},
        {{{"A", "B"}, {"A"}, {}, {}, LYRAV_R_INFECTED | LYRAV_R_PARTLY_CURED}, "f: infected: A, B (cured: A)", true},
        {{{"A"}, {}, {}, {}, LYRAV_R_INFECTED | LYRAV_R_CURE_FAILED}, "f: infected (cure failed): A", true},
        {{{"A", "B"}, {"A"}, {}, {}, LYRAV_R_INFECTED | LYRAV_R_PARTLY_CURED | LYRAV_R_CURE_FAILED},
         "f: infected (cure failed): A, B (cured: A)", true},
        {{{}, {}, {"W"}, {}, LYRAV_R_WARNING}, "f: warning: W", true},
        {{{}, {}, {}, {"S"}, LYRAV_R_SUSPICIOUS}, "f: suspicious: S", true},
        {{{"A"}, {}, {"W"}, {}, LYRAV_R_INFECTED}, "f: infected: A (warning: W)", true},
        {{{}, {}, {}, {}, LYRAV_R_IO_ERROR}, "f: not fully scanned", false},
        {{{""}, {}, {}, {}, LYRAV_R_INFECTED}, "f: infected: (unnamed)", true},
    };
    for (const VerdictCase& row : table) {
        // The exact text is compared, so punctuation and the order of the parts are fixed as well.
        EXPECT_EQ(verdictLine("f", row.input), row.line);
        EXPECT_EQ(isFinding(row.input), row.finding) << row.line;
    }
}

}  // namespace
