// How CheckFile turns the caller's option bits into the engine's, and the
// file's result flags into its status.
#ifndef LYR_MANAGER_CHECK_FLAGS_H
#define LYR_MANAGER_CHECK_FLAGS_H

#include <cstdint>

// Keeps 0x2, 0x4 and 0x10 to 0x1000, drops 0x1 and 0x8; a cure (0x4) cures
// every detection (0x8) and never stops at the first one (0x2).
uint32_t checkFileOptions(int32_t flags);

// The status of result flags F, first match: 0 clean, 0x1020 → 4, 0x20 → 3,
// 0x8 → 2, 0x4 or 0x10 → 1, 0x40 → 5, 0x80 → 6, 0x200 → 8, 0x100 → 7,
// 0x400 → 9, 0x800 → 10, else 0.
int32_t checkFileStatus(uint32_t f);

#endif
