// What a value holds in memory, roughly: a fixed share per value plus the
// bytes of its texts, binaries and member names. Bounds on what a peer may
// make a daemon keep are counted in it.
#ifndef LYR_IPC_VALUEBYTES_H
#define LYR_IPC_VALUEBYTES_H

#include <cstddef>

#include "ipc/value.h"

namespace ipc {

size_t heldBytes(const Value& value);

}  // namespace ipc

#endif
