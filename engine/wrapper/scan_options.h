// The wrapper's scan option words and result flags, and their translation to
// and from the engine's option words and result flags.
#ifndef LYR_WRAPPER_SCAN_OPTIONS_H
#define LYR_WRAPPER_SCAN_OPTIONS_H

#include <cstddef>
#include <cstdint>

// Option bits of LyrAvEngine::scanFile and scanDisk.
enum LyrScanOption : uint32_t {
    LYRAV_STOP_AT_FIRST = 0x2,
    LYRAV_CURE = 0x4,
    LYRAV_ASK = 0x8,
    LYRAV_DELETE = 0x10,
    LYRAV_KEEP_ARCHIVE_DELETES = 0x20,
    LYRAV_ARCHIVES = 0x40,
    LYRAV_PACKED = 0x80,
    LYRAV_SFX = 0x100,
    LYRAV_MAIL_BASES = 0x200,
    LYRAV_MAIL = 0x400,
    LYRAV_HEURISTIC = 0x800,
    LYRAV_PASSED_ON = 0x1000,
};

// Result flags of the wrapper.
enum LyrResultFlag : uint32_t {
    LYRAV_R_CURE_FAILED = 0x20,
    LYRAV_R_INFECTED = 0x4,
    LYRAV_R_CURED = 0x8,
    LYRAV_R_PARTLY_CURED = 0x10,
    LYRAV_R_WARNING = 0x40,
    LYRAV_R_SUSPICIOUS = 0x80,
    LYRAV_R_BASE_MARK = 0x100,
    LYRAV_R_BASE_FLAG = 0x200,
    LYRAV_R_DELETED = 0x400,
    LYRAV_R_IO_ERROR = 0x800,
    LYRAV_R_OTHER = 0x1000,
};

// The engine option word of a file scan.
uint32_t engineFileOptions(uint32_t options);
// The engine option word of a disk scan: only cure, ask, heuristics and
// "passed on" count.
uint32_t engineDiskOptions(uint32_t options);
// The wrapper flags of engine result flags; cured and infected name counts
// decide between "cured" and "partly cured".
uint32_t wrapperResultFlags(uint32_t engineFlags, size_t curedNames, size_t infectedNames);

#endif
