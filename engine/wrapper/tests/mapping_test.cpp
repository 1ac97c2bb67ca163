/*
 * Pins three mappings of the wrapper with tables: error codes to texts, wrapper options to engine
 * options for files and for disks, and engine flags with their counts to wrapper flags. The
 * engine's values are written as plain numbers, so a change in a mapping shows as a failing row.
 * No engine and no bases are needed.
 */
#include <gtest/gtest.h>

#include <string>

#include "wrapper/lyrav_error.h"
#include "wrapper/scan_options.h"

namespace {

struct ErrorText {
    uint32_t code;
    const char* text;
};

TEST(LyrAVerror, EveryCodeHasItsTextAndOthersAreUnknown) {
    // 0x8000000D and 0x8000000E lie in a gap below the scan error and 1 lies outside the error
    // range; they share the fallback text, while code() still returns them unchanged.
    const ErrorText table[] = {
        {0, "No error"},
        {0x80000000u, "Unexpected error"},
        {0x80000001u, "File not found"},
        {0x80000002u, "Directory not found"},
        {0x80000003u, "Bad format"},
        {0x80000004u, "Corrupted AV base"},
        {0x80000005u, "Integrity check failed"},
        {0x80000006u, "Buffer too small"},
        {0x80000007u, "Invalid argument"},
        {0x80000008u, "Engine already created"},
        {0x80000009u, "Engine not ready"},
        {0x8000000Au, "Engine is busy"},
        {0x8000000Bu, "Permission denied"},
        {0x8000000Cu, "Out of memory"},
        {0x8000000Fu, "Scan error"},
        {0x8000000Du, "Unknown error"},
        {0x8000000Eu, "Unknown error"},
        {1, "Unknown error"},
    };
    for (const ErrorText& row : table) {
        LyrAVerror error(row.code);
        EXPECT_EQ(error.code(), row.code);
        EXPECT_STREQ(error.what(), row.text) << std::hex << row.code;
    }
}

// file and disk are what the two functions must give for the same options.
struct OptionCase {
    uint32_t options;
    uint32_t file;
    uint32_t disk;
};

TEST(ScanOptions, WrapperBitsBecomeEngineOptions) {
    // 0x2 is set in every row, even without options. Deleting adds 0x3000 for files and nothing
    // for disks, so curing with deleting gives 0x3002 against 0x2002. Asking adds 0x4000 to both,
    // and stopping at the first finding adds nothing.
    const OptionCase table[] = {
        {0, 0x2, 0x2},
        {LYRAV_STOP_AT_FIRST, 0x2, 0x2},
        {LYRAV_CURE, 0x2002, 0x2002},
        {LYRAV_DELETE, 0x3002, 0x2},
        {LYRAV_CURE | LYRAV_DELETE, 0x3002, 0x2002},
        {LYRAV_CURE | LYRAV_ASK, 0x6002, 0x6002},
        {LYRAV_DELETE | LYRAV_ASK, 0x7002, 0x4002},
        {LYRAV_KEEP_ARCHIVE_DELETES, 0x4000002, 0x2},
        {LYRAV_ARCHIVES, 0x20002, 0x2},
        {LYRAV_ARCHIVES | LYRAV_PACKED, 0x30002, 0x2},
        {LYRAV_SFX, 0x402, 0x2},
        {LYRAV_MAIL_BASES | LYRAV_MAIL, 0xC00002, 0x2},
        {LYRAV_HEURISTIC, 0x40002, 0x40002},
        {LYRAV_PASSED_ON, 0x100002, 0x100002},
    };
    for (const OptionCase& row : table) {
        EXPECT_EQ(engineFileOptions(row.options), row.file) << std::hex << row.options;
        EXPECT_EQ(engineDiskOptions(row.options), row.disk) << std::hex << row.options;
    }
}

// cured and infected are numbers of findings, which the engine's flags alone do not tell.
struct FlagCase {
    uint32_t engine;
    size_t cured;
    size_t infected;
    uint32_t wrapper;
};

TEST(ResultFlags, EngineFlagsMapToWrapperFlags) {
    // The counts separate cured from partly cured: 0x1 | 0x2 with 1 of 1 is cured, with 1 of 2
    // partly cured. A failed cure, 0x10, makes it partly cured even at 1 of 1. The last row joins
    // engine flags that must leave no trace.
    const FlagCase table[] = {
        {0, 0, 0, 0},
        {0x1, 0, 1, LYRAV_R_INFECTED},
        {0x1 | 0x2, 1, 1, LYRAV_R_INFECTED | LYRAV_R_CURED},
        {0x1 | 0x2, 1, 2, LYRAV_R_INFECTED | LYRAV_R_PARTLY_CURED},
        {0x2, 1, 1, 0},  // cured without an infection says nothing
        {0x1 | 0x10, 0, 1, LYRAV_R_INFECTED | LYRAV_R_CURE_FAILED},
        {0x1 | 0x2 | 0x10, 1, 1, LYRAV_R_INFECTED | LYRAV_R_PARTLY_CURED | LYRAV_R_CURE_FAILED},
        {0x4, 0, 0, LYRAV_R_SUSPICIOUS},
        {0x8, 0, 0, LYRAV_R_WARNING},
        {0x20, 0, 0, LYRAV_R_BASE_FLAG},
        {0x400, 0, 0, LYRAV_R_BASE_MARK},
        {0x800, 0, 0, LYRAV_R_BASE_MARK},
        {0x200, 0, 0, LYRAV_R_DELETED},
        {0x40, 0, 0, LYRAV_R_OTHER},
        {0x2000, 0, 0, LYRAV_R_OTHER},
        {0x200000, 0, 0, LYRAV_R_OTHER},
        {0x4000, 0, 0, LYRAV_R_IO_ERROR},
        {0x10000, 0, 0, LYRAV_R_IO_ERROR},
        {0x80 | 0x100 | 0x800000 | 0x1000000 | 0x4000000, 0, 0, 0},
    };
    for (const FlagCase& row : table)
        EXPECT_EQ(wrapperResultFlags(row.engine, row.cured, row.infected), row.wrapper) << std::hex << row.engine;
}

}  // namespace
