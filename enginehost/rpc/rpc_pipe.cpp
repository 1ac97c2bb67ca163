// Pipe transport: two pipes made before the server forks; the server end
// listens, the starter's end connects. Each side closes the ends it does
// not use.
#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

#include "rpc.h"
#include "rpc_internal.h"

namespace {

struct PipeEnds {
    int toClient[2];  // A: server to client
    int toServer[2];  // B: client to server
};

void closeEnd(int& fd) {
    if (fd != -1) ::close(fd);
    fd = -1;
}

int pipeCreate(RpcConnection** out, void*) {
    *out = nullptr;
    PipeEnds* ends = static_cast<PipeEnds*>(RPC_Alloc(sizeof(PipeEnds)));
    RpcConnection* c = static_cast<RpcConnection*>(RPC_Alloc(sizeof(RpcConnection)));
    if (ends == nullptr || c == nullptr) {
        RPC_Free(ends);
        RPC_Free(c);
        return RPC_SYSTEM;
    }
    ends->toClient[0] = ends->toClient[1] = ends->toServer[0] = ends->toServer[1] = -1;
    bool ok = pipe2(ends->toClient, O_CLOEXEC) == 0 && pipe2(ends->toServer, O_CLOEXEC) == 0;
    for (int fd : {ends->toClient[0], ends->toClient[1], ends->toServer[0], ends->toServer[1]})
        if (fd != -1 && !RPC_FdInRange(fd)) ok = false;
    if (!ok) {
        closeEnd(ends->toClient[0]);
        closeEnd(ends->toClient[1]);
        closeEnd(ends->toServer[0]);
        closeEnd(ends->toServer[1]);
        RPC_Free(ends);
        RPC_Free(c);
        return RPC_SYSTEM;
    }
    *c = RpcConnection{RPC_TRANSPORT_PIPE, RPC_STATE_CREATED, -1, -1, ends};
    *out = c;
    return RPC_OK;
}

int pipeConnect(RpcConnection* c) {
    if (c->state != RPC_STATE_CREATED) return RPC_BAD_STATE;
    PipeEnds* ends = static_cast<PipeEnds*>(c->priv);
    c->readFd = ends->toClient[0];
    c->writeFd = ends->toServer[1];
    closeEnd(ends->toClient[1]);
    closeEnd(ends->toServer[0]);
    c->state = RPC_STATE_CONNECTED;
    return RPC_OK;
}

int pipeListen(RpcConnection* c) {
    if (c->state != RPC_STATE_CREATED) return RPC_BAD_STATE;
    PipeEnds* ends = static_cast<PipeEnds*>(c->priv);
    c->readFd = ends->toServer[0];
    c->writeFd = ends->toClient[1];
    closeEnd(ends->toServer[1]);
    closeEnd(ends->toClient[0]);
    c->state = RPC_STATE_LISTENING;
    return RPC_OK;
}

// Only ends still held are closed: a number closed once may already belong
// to another descriptor.
int pipeClose(RpcConnection* c) {
    PipeEnds* ends = static_cast<PipeEnds*>(c->priv);
    closeEnd(ends->toClient[0]);
    closeEnd(ends->toClient[1]);
    closeEnd(ends->toServer[0]);
    closeEnd(ends->toServer[1]);
    c->readFd = c->writeFd = -1;
    return RPC_OK;
}

int pipeDestroy(RpcConnection* c) {
    pipeClose(c);
    RPC_Free(c->priv);
    RPC_Free(c);
    return RPC_OK;
}

const RpcTransportOps g_pipeTransport = {nullptr,   nullptr,     pipeCreate, pipeConnect, pipeListen, nullptr,
                                         pipeClose, pipeDestroy, nullptr,    nullptr,     nullptr,    nullptr};

}  // namespace

const RpcTransportOps* RPC_PipeTransport() { return &g_pipeTransport; }
