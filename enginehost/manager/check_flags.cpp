/*
 * Translates bits without keeping any state: the caller's options are masked and then adjusted for
 * a cure, and result flags become one status by the first test that matches.
 */
#include "check_flags.h"

namespace {
const uint32_t KEPT_OPTIONS = 0x2 | 0x4 | 0x1FF0;
const uint32_t OPTION_STOP_AT_FIRST = 0x2;
const uint32_t OPTION_CURE = 0x4;
const uint32_t OPTION_CURE_ALL = 0x8;
}  // namespace

uint32_t checkFileOptions(int32_t flags) {
    uint32_t options = static_cast<uint32_t>(flags) & KEPT_OPTIONS;
    // For example, 0x6 gains 0x8 and loses 0x2, giving 0xC.
    if (options & OPTION_CURE) options = (options | OPTION_CURE_ALL) & ~OPTION_STOP_AT_FIRST;
    return options;
}

int32_t checkFileStatus(uint32_t f) {
    if (f == 0) return 0;
    if ((f & 0x1020) == 0x1020) return 4;
    if (f & 0x20) return 3;
    if (f & 0x8) return 2;
    if (f & (0x4 | 0x10)) return 1;
    if (f & 0x40) return 5;
    if (f & 0x80) return 6;
    if (f & 0x200) return 8;
    if (f & 0x100) return 7;
    if (f & 0x400) return 9;
    if (f & 0x800) return 10;
    return 0;
}
