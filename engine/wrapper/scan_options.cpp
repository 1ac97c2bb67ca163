#include "wrapper/scan_options.h"

#include <cstddef>

namespace {

// Engine options and their bits (mode 2: every file is examined).
constexpr uint32_t kModeAll = 2;
constexpr uint32_t kEngineArchives = 0x20000;

struct OptionBit {
    uint32_t wrapper;
    uint32_t engine;
};

// The three cure bits OR together into the engine's cure mode: cure alone
// 0x2000, delete 0x3000 (also with cure), and anything with "ask" a value
// that makes the engine ask the host.
constexpr OptionBit kFileOptions[] = {
    {LYRAV_CURE, 0x2000},        {LYRAV_ASK, 0x4000},    {LYRAV_DELETE, 0x3000},
    {LYRAV_KEEP_ARCHIVE_DELETES, 0x4000000},
    {LYRAV_PACKED, 0x10000},     {LYRAV_SFX, 0x400},     {LYRAV_MAIL_BASES, 0x400000},
    {LYRAV_MAIL, 0x800000},      {LYRAV_HEURISTIC, 0x40000}, {LYRAV_PASSED_ON, 0x100000},
};

constexpr OptionBit kDiskOptions[] = {
    {LYRAV_CURE, 0x2000}, {LYRAV_ASK, 0x4000}, {LYRAV_HEURISTIC, 0x40000}, {LYRAV_PASSED_ON, 0x100000}};

template <size_t N>
uint32_t addBits(uint32_t word, uint32_t options, const OptionBit (&table)[N]) {
    for (const OptionBit& bit : table)
        if (options & bit.wrapper) word |= bit.engine;
    return word;
}

}  // namespace

uint32_t engineFileOptions(uint32_t options) {
    uint32_t word = kModeAll;
    if (options & LYRAV_ARCHIVES) word = kEngineArchives | kModeAll;
    return addBits(word, options, kFileOptions);
}

uint32_t engineDiskOptions(uint32_t options) {
    return addBits(kModeAll, options, kDiskOptions);
}

uint32_t wrapperResultFlags(uint32_t e, size_t curedNames, size_t infectedNames) {
    uint32_t flags = 0;
    if (e & 0x322040) flags |= LYRAV_R_OTHER;
    if (e & 0x1C000) flags |= LYRAV_R_IO_ERROR;
    if (e & 0x10) flags |= LYRAV_R_CURE_FAILED;
    if (e & 0x1) {
        flags |= LYRAV_R_INFECTED;
        // Cured and cure failed never stand together: what failed is at
        // most partly cured.
        if (e & 0x2)
            flags |= curedNames == infectedNames && !(e & 0x10) ? LYRAV_R_CURED : LYRAV_R_PARTLY_CURED;
    }
    if (e & 0x4) flags |= LYRAV_R_SUSPICIOUS;
    if (e & 0x8) flags |= LYRAV_R_WARNING;
    if (e & 0x20) flags |= LYRAV_R_BASE_FLAG;
    if (e & 0xC00) flags |= LYRAV_R_BASE_MARK;
    if (e & 0x200) flags |= LYRAV_R_DELETED;
    return flags;
}
