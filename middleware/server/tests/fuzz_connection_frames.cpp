// A connection's frame cutting and first-message rules over arbitrary bytes
// from a peer, delivered in pieces of varying size: it either handles the
// frames or closes, never more.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "configfixture.h"
#include "connections.h"
#include "middlewaremethods.h"

namespace {

// The installation's configuration names the daemon's socket.
struct Daemon {
    Daemon() {
        installation.writeConfig("[network]\nMiddlewareAddress=" + installation.file("mw.sock") + "\n");
        registerMessageTable(MyDispatcher::instance());
        // The connection names every refused peer on standard output.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    }
    mwtest::Installation installation;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Daemon daemon;
    if (size == 0) return 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) std::abort();
    PeerCredentials peer;
    peer.pid = 4242;
    peer.uid = (data[0] & 1) ? 0 : 1000;
    peer.gid = peer.uid;
    {
        DispatcheredSocket connection(pair[0], peer);
        connection.role = peer.uid == 0 ? BlocksSocket::UNCLASSIFIED_ROOT : BlocksSocket::CLIENT;
        if (connection.role == BlocksSocket::CLIENT)
            MyDispatcher::instance().registerClient(peer.uid, &connection);
        size_t at = 1;
        size_t piece = 1 + (data[0] >> 1);
        while (at < size && !connection.isClosing()) {
            const size_t n = std::min(piece, size - at);
            const ssize_t written = ::write(pair[1], data + at, n);
            if (written > 0) at += static_cast<size_t>(written);
            connection.onRead();
            piece = piece * 3 + 1;
        }
        ::close(pair[1]);
        while (!connection.isClosing()) connection.onRead();
        if (connection.events() != -1) std::abort();
    }
    if (MyDispatcher::instance().client(1000) != nullptr && MyDispatcher::instance().client(1000)->attached)
        std::abort();  // the closed connection's user must be detached
    return 0;
}
