// The Net library's exception, result codes and trace hook.
#ifndef LYR_NET_ERROR_H
#define LYR_NET_ERROR_H

#include <exception>
#include <string>

namespace Net {

// Result of every descriptor operation.
enum IoResult {
    IO_OK = 0,
    IO_AGAIN = 1,    // the call would block; nothing was transferred
    IO_EOF = 2,      // the peer closed
    IO_TIMEOUT = 3,  // a wait ran out of time
    IO_ERROR = 4     // failure; the descriptor keeps the text and errno
};

// Thrown for misuse and by the poll loop and timers; I/O failures are results.
class Error : public std::exception {
public:
    Error(const std::string& text, int errorNumber) : m_Text(text), m_Errno(errorNumber) {}

    const char* what() const noexcept override { return m_Text.c_str(); }
    const std::string& text() const { return m_Text; }
    // The system error number, 0 when the failure is not a system call's.
    int errorNumber() const { return m_Errno; }

private:
    std::string m_Text;
    int m_Errno;
};

// Trace points pass a printf-style text whose first argument names the
// operation. The hook writes nothing.
void trace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace Net

#endif
