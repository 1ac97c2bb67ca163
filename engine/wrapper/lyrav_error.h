// LyrAVerror: the one exception of the engine wrapper, a numbered failure
// with a fixed text per number.
#ifndef LYR_WRAPPER_LYRAV_ERROR_H
#define LYR_WRAPPER_LYRAV_ERROR_H

#include <cstdint>
#include <exception>

enum LyrAVerrorCode : uint32_t {
    LYRAV_OK = 0,
    LYRAV_E_UNEXPECTED = 0x80000000u,
    LYRAV_E_FILE_NOT_FOUND = 0x80000001u,
    LYRAV_E_DIR_NOT_FOUND = 0x80000002u,
    LYRAV_E_BAD_FORMAT = 0x80000003u,
    LYRAV_E_CORRUPTED_BASE = 0x80000004u,
    LYRAV_E_INTEGRITY = 0x80000005u,
    LYRAV_E_BUFFER_TOO_SMALL = 0x80000006u,
    LYRAV_E_INVALID_ARGUMENT = 0x80000007u,
    LYRAV_E_ALREADY_CREATED = 0x80000008u,
    LYRAV_E_NOT_READY = 0x80000009u,
    LYRAV_E_BUSY = 0x8000000Au,
    LYRAV_E_PERMISSION = 0x8000000Bu,
    LYRAV_E_NO_MEMORY = 0x8000000Cu,
    LYRAV_E_SCAN = 0x8000000Fu,
};

class LyrAVerror : public std::exception {
public:
    explicit LyrAVerror(uint32_t code) : m_Code(code) {}

    uint32_t code() const { return m_Code; }
    // The code's text; "Unknown error" for a number outside the table.
    const char* what() const noexcept override { return text(m_Code); }

    static const char* text(uint32_t code);

private:
    uint32_t m_Code;
};

#endif
