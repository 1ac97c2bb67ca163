// Ties a forked server's process group to the process that started it.
//
// The starter keeps the write end of a pipe; a watcher process forked into the
// server's group holds the only read end. When the starter dies, even by
// SIGKILL, the watcher reads end of file and stops the group the way the
// starter's own stop would (the stop signal to every member, SIGKILL for
// those still there after a grace period), then removes the server's socket
// file. A signal from the dying parent would not do: the acceptor and the
// workers of a server that forks per client are not the starter's children.
#ifndef LYR_RPCGLUE_STARTER_WATCH_H
#define LYR_RPCGLUE_STARTER_WATCH_H

#include "rpc.h"

namespace StarterWatch {

// How long the group has after the stop signal before SIGKILL.
const unsigned GRACE_MILLISECONDS = 5000;

// RPC_RunServer with the watch: the starter's end is kept until stop(instance).
int runServer(RpcInstance* instance, const char* name, int mode, RpcServerHook hook);
// Lets go of the starter's end for a server that was stopped; only in the
// process that started it.
void stop(RpcInstance* instance);

}  // namespace StarterWatch

#endif
