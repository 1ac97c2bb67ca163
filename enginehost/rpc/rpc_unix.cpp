// Unix-domain stream socket transport; the address is a file-system path.
// A listening socket file is made 0600 and only peers running as this
// process's effective user are served: the servers run as root and act on
// any path a peer names.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rpc.h"
#include "rpc_internal.h"

namespace {

// Sits behind RpcConnection::priv. RPC_AllocConnection zeroes it, so path starts as an empty
// terminated string, bound as 0, and owner as 0, which unixAccept takes to mean not yet recorded.
// socket is -1 once unixClose has run.
struct UnixPrivate {
    int socket;
    int bound;
    pid_t owner;
    char path[sizeof(sockaddr_un::sun_path) + 1];
};

void* unixDupAddress(const void* address) {
    const char* path = static_cast<const char*>(address);
    if (path == nullptr) return nullptr;
    size_t n = std::strlen(path) + 1;
    char* copy = static_cast<char*>(RPC_Alloc(n));
    if (copy != nullptr) std::memcpy(copy, path, n);
    return copy;
}

void unixFreeAddress(void* address) { RPC_Free(address); }

// On failure fd still belongs to the caller, so unixCreate and unixAccept close it themselves when
// this returns null.
RpcConnection* newConnection(int fd, const char* path, int state) {
    RpcConnection* c = RPC_AllocConnection(RPC_TRANSPORT_UNIX, sizeof(UnixPrivate));
    if (c == nullptr) return nullptr;
    UnixPrivate* p = static_cast<UnixPrivate*>(c->priv);
    p->socket = fd;
    // At most sizeof path - 1 bytes are copied, and the terminator comes from the zeroed block.
    if (path != nullptr) std::memcpy(p->path, path, std::min(std::strlen(path), sizeof p->path - 1));
    // A merely created connection keeps both descriptors at -1; unixConnect and unixListen fill
    // them in once the socket is usable.
    if (state != RPC_STATE_CREATED) c->readFd = c->writeFd = fd;
    c->state = state;
    return c;
}

int unixCreate(RpcConnection** out, void* address) {
    *out = nullptr;
    // A path the address field cannot hold whole is refused: a shortened one
    // would name another file, and these servers run as root.
    const char* path = static_cast<const char*>(address);
    // The terminating zero must fit too: with a 108-byte sun_path, 107 characters pass and 108 are
    // refused. Testing before socket() leaves no descriptor to close on this path.
    if (path != nullptr && std::strlen(path) >= sizeof(sockaddr_un::sun_path)) {
        errno = ENAMETOOLONG;
        return RPC_SYSTEM;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return RPC_SYSTEM;
    if (!RPC_FdInRange(fd)) return RPC_RefuseFd(fd);
    RpcConnection* c = newConnection(fd, static_cast<const char*>(address), RPC_STATE_CREATED);
    if (c == nullptr) {
        ::close(fd);
        return RPC_SYSTEM;
    }
    *out = c;
    return RPC_OK;
}

sockaddr_un socketAddress(const UnixPrivate* p) {
    sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, p->path, std::min(std::strlen(p->path), sizeof a.sun_path));
    return a;
}

// State and descriptors change only after success, so a failed connect leaves the connection in
// the created state.
int unixConnect(RpcConnection* c) {
    if (c->state != RPC_STATE_CREATED) return RPC_BAD_STATE;
    UnixPrivate* p = static_cast<UnixPrivate*>(c->priv);
    sockaddr_un a = socketAddress(p);
    if (::connect(p->socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == -1) return RPC_SYSTEM;
    c->readFd = c->writeFd = p->socket;
    c->state = RPC_STATE_CONNECTED;
    return RPC_OK;
}

int unixListen(RpcConnection* c) {
    if (c->state != RPC_STATE_CREATED) return RPC_BAD_STATE;
    UnixPrivate* p = static_cast<UnixPrivate*>(c->priv);
    int one = 1;
    if (setsockopt(p->socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == -1) return RPC_SYSTEM;
    sockaddr_un a = socketAddress(p);
    mode_t old = umask(0177);  // the file is never reachable by others, not even briefly
    // bind creates the file and fails with EADDRINUSE if the path already exists. Mode 0777 less
    // the mask 0177 gives 0600.
    int rc = ::bind(p->socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The mask belongs to the whole process, so it is restored before rc is tested and a failed
    // bind puts it back as well.
    umask(old);
    if (rc == -1) return RPC_SYSTEM;
    p->bound = 1;
    if (chmod(p->path, 0600) == -1 || ::listen(p->socket, 127) == -1) return RPC_SYSTEM;
    c->readFd = c->writeFd = p->socket;
    c->state = RPC_STATE_LISTENING;
    return RPC_OK;
}

int unixAccept(RpcConnection* listener, RpcConnection** out) {
    *out = nullptr;
    if (listener->state != RPC_STATE_LISTENING) return RPC_NOT_LISTENING;
    UnixPrivate* p = static_cast<UnixPrivate*>(listener->priv);
    int fd = ::accept4(p->socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd == -1) return RPC_SYSTEM;
    // Recorded at the first accept and then kept. unixClose removes the file only in this process,
    // so a child forked later can close its copy without taking the path from its parent.
    if (p->owner == 0) p->owner = getpid();
    ucred peer;
    socklen_t length = sizeof peer;
    // The credentials are those the kernel holds for the peer. If they cannot be read, peer is
    // unset, so that counts as a refusal too.
    if (!RPC_FdInRange(fd) || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == -1 ||
        peer.uid != geteuid()) {
        ::close(fd);
        return RPC_PEER_REFUSED;
    }
    // The new connection carries the listener's path, but its bound stays 0, so closing it leaves
    // the listening file in place.
    RpcConnection* c = newConnection(fd, p->path, RPC_STATE_ACCEPTED);
    if (c == nullptr) {
        ::close(fd);
        return RPC_SYSTEM;
    }
    *out = c;
    return RPC_OK;
}

// Can be repeated: the first call sets socket to -1 and bound to 0, so a second one closes and
// unlinks nothing.
int unixClose(RpcConnection* c) {
    UnixPrivate* p = static_cast<UnixPrivate*>(c->priv);
    if (p->socket != -1) ::close(p->socket);
    if (p->bound && p->owner == getpid()) unlink(p->path);
    p->socket = -1;
    p->bound = 0;
    c->readFd = c->writeFd = -1;
    return RPC_OK;
}

int unixDestroy(RpcConnection* c) {
    if (static_cast<UnixPrivate*>(c->priv)->socket != -1) unixClose(c);
    RPC_FreeConnection(c);
    return RPC_OK;
}

// Slots follow the order of RpcTransportOps. The last four, read, write, setBlocking and selector,
// are null, so this table by itself moves no data.
const RpcTransportOps g_unixTransport = {unixDupAddress, unixFreeAddress, unixCreate, unixConnect,
                                         unixListen,     unixAccept,      unixClose,  unixDestroy,
                                         nullptr,        nullptr,         nullptr,    nullptr};

}  // namespace

const RpcTransportOps* RPC_UnixTransport() { return &g_unixTransport; }

// Both blocks are requested before either is checked, so one test handles either failure and gives
// back whichever block was obtained.
RpcConnection* RPC_AllocConnection(int type, size_t privateSize) {
    void* p = RPC_Alloc(privateSize);
    RpcConnection* c = static_cast<RpcConnection*>(RPC_Alloc(sizeof(RpcConnection)));
    if (p == nullptr || c == nullptr) {
        RPC_Free(p);
        RPC_Free(c);
        return nullptr;
    }
    std::memset(p, 0, privateSize);
    *c = RpcConnection{type, RPC_STATE_CREATED, -1, -1, p};
    return c;
}

// Releases memory only; descriptors must be closed first, as unixDestroy does. priv goes first
// because its pointer lives in the connection.
void RPC_FreeConnection(RpcConnection* connection) {
    RPC_Free(connection->priv);
    RPC_Free(connection);
}

int RPC_RefuseFd(int fd) {
    ::close(fd);
    return RPC_SYSTEM;
}
