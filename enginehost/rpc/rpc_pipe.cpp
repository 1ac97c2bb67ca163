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
    RpcConnection* c = RPC_AllocConnection(RPC_TRANSPORT_PIPE, sizeof(PipeEnds));
    if (c == nullptr) return RPC_SYSTEM;
    PipeEnds* ends = static_cast<PipeEnds*>(c->priv);
    ends->toClient[0] = ends->toClient[1] = ends->toServer[0] = ends->toServer[1] = -1;
    bool ok = pipe2(ends->toClient, O_CLOEXEC) == 0 && pipe2(ends->toServer, O_CLOEXEC) == 0;
    for (int fd : {ends->toClient[0], ends->toClient[1], ends->toServer[0], ends->toServer[1]})
        if (fd != -1 && !RPC_FdInRange(fd)) ok = false;
    if (!ok) {
        closeEnd(ends->toClient[0]);
        closeEnd(ends->toClient[1]);
        closeEnd(ends->toServer[0]);
        closeEnd(ends->toServer[1]);
        RPC_FreeConnection(c);
        return RPC_SYSTEM;
    }
    *out = c;
    return RPC_OK;
}

// One side keeps the read end of in and the write end of out and closes the other two.
int takeSide(RpcConnection* c, int in[2], int out[2], int state) {
    if (c->state != RPC_STATE_CREATED) return RPC_BAD_STATE;
    c->readFd = in[0];
    c->writeFd = out[1];
    closeEnd(in[1]);
    closeEnd(out[0]);
    c->state = state;
    return RPC_OK;
}

int pipeConnect(RpcConnection* c) {
    PipeEnds* ends = static_cast<PipeEnds*>(c->priv);
    return takeSide(c, ends->toClient, ends->toServer, RPC_STATE_CONNECTED);
}

int pipeListen(RpcConnection* c) {
    PipeEnds* ends = static_cast<PipeEnds*>(c->priv);
    return takeSide(c, ends->toServer, ends->toClient, RPC_STATE_LISTENING);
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
    RPC_FreeConnection(c);
    return RPC_OK;
}

const RpcTransportOps g_pipeTransport = {nullptr,   nullptr,     pipeCreate, pipeConnect, pipeListen, nullptr,
                                         pipeClose, pipeDestroy, nullptr,    nullptr,     nullptr,    nullptr};

}  // namespace

const RpcTransportOps* RPC_PipeTransport() { return &g_pipeTransport; }
