// The one exception of the message library. Its text travels back to the
// peer as the error of an answer, so it is worded for a reader.
#ifndef LYR_IPC_EXCEPTION_H
#define LYR_IPC_EXCEPTION_H

#include <stdexcept>
#include <string>

namespace ipc {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace ipc

#endif
