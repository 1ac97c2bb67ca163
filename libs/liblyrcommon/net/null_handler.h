// A handler that does nothing: for descriptors registered only to be kept
// in the loop, and as a placeholder before the real handler is known.
#ifndef LYR_NET_NULL_HANDLER_H
#define LYR_NET_NULL_HANDLER_H

#include "net/fd.h"

namespace Net {

class NullHandler : public IHandler {
public:
    bool isBusy(const FdWeak&) override { return false; }
    void shutdown(const FdWeak&) override {}
    void poll_in(const FdWeak&) override {}
    void pollOut(const FdWeak&) override {}
    void readTimeout(const FdWeak&) override {}
    void writeTimeout(const FdWeak&) override {}
};

}  // namespace Net

#endif
