/*
 * Gives each failure number of the wrapper a fixed text, as a string literal that what() can
 * return without allocating and that callers must not free.
 */
#include "wrapper/lyrav_error.h"

const char* LyrAVerror::text(uint32_t code) {
    // The switch runs over a plain uint32_t, so a compiler will not warn when a new code lacks a
    // case.
    switch (code) {
    case LYRAV_OK: return "No error";
    case LYRAV_E_UNEXPECTED: return "Unexpected error";
    case LYRAV_E_FILE_NOT_FOUND: return "File not found";
    case LYRAV_E_DIR_NOT_FOUND: return "Directory not found";
    case LYRAV_E_BAD_FORMAT: return "Bad format";
    case LYRAV_E_CORRUPTED_BASE: return "Corrupted AV base";
    case LYRAV_E_INTEGRITY: return "Integrity check failed";
    case LYRAV_E_BUFFER_TOO_SMALL: return "Buffer too small";
    case LYRAV_E_INVALID_ARGUMENT: return "Invalid argument";
    case LYRAV_E_ALREADY_CREATED: return "Engine already created";
    case LYRAV_E_NOT_READY: return "Engine not ready";
    case LYRAV_E_BUSY: return "Engine is busy";
    case LYRAV_E_PERMISSION: return "Permission denied";
    case LYRAV_E_NO_MEMORY: return "Out of memory";
    case LYRAV_E_SCAN: return "Scan error";
    // 0x8000000D, for example, has no code and lands here.
    default: return "Unknown error";
    }
}
