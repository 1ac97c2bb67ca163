// A descriptor that another component owns, registered only so that its
// handler is woken. It never reads, writes or closes the descriptor.
#ifndef LYR_NET_NULLFD_H
#define LYR_NET_NULLFD_H

#include <cstddef>

#include "net/fd.h"

namespace Net {

class NullFd : public Fd {
public:
    NullFd(const HandlerPtr& handler, int fd) : m_Handler(handler), m_Fd(fd) {}

    HandlerPtr handler() override { return m_Handler; }
    void setHandler(const HandlerPtr& handler) override { m_Handler = handler; }
    int getReadTimeout() override { return -1; }
    int getWriteTimeout() override { return -1; }
    int fd() override { return m_Fd; }

    // The monitor makes one per worker registration: they come from a pool
    // of fixed-size blocks.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);

private:
    HandlerPtr m_Handler;
    int m_Fd;
};

}  // namespace Net

#endif
