#include "net/nullfd.h"

#include <new>

#include <boost/pool/pool.hpp>

namespace Net {

namespace {

const std::size_t kBlockSize = 16;
const std::size_t kFirstBlockCount = 32;

boost::pool<>& nullFdPool() {
    static boost::pool<> pool(kBlockSize, kFirstBlockCount);
    return pool;
}

// Created at start-up as well, so that it outlives objects made by static
// constructors of other files.
const bool kPoolReady = (nullFdPool(), true);

}  // namespace

void* NullFd::operator new(std::size_t size) {
    (void)kPoolReady;
    if (size > kBlockSize) return ::operator new(size);
    void* p = nullFdPool().malloc();
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void NullFd::operator delete(void* p, std::size_t size) {
    if (p == nullptr) return;
    if (size > kBlockSize) {
        ::operator delete(p);
        return;
    }
    nullFdPool().free(p);
}

}  // namespace Net
