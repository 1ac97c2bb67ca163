// The baseline of bench_middleware_rtt: a bare poll loop on a local stream
// socket that echoes every byte back, built and run as the middleware is.
//   rtt_echo_server SOCKET_PATH
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

// Listens on the socket path it is given and serves all clients from one thread: each pass polls,
// accepts at most one connection, then reads once from each ready client and sends the same bytes
// back. Entry 0 of the poll list is the listener and the rest are clients, so the client loop
// starts at 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rtt_echo_server SOCKET_PATH\n");
        return 2;
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof(address.sun_path) - 1);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 128) != 0) {
        std::perror("rtt_echo_server");
        return 1;
    }
    ::chmod(argv[1], 0777);
    std::vector<pollfd> entries{{listener, POLLIN, 0}};
    for (;;) {
        if (::poll(entries.data(), entries.size(), -1) < 0) continue;
        if (entries[0].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // The new entry has revents 0, so the loop below passes over it until the next poll.
            if (fd >= 0) entries.push_back({fd, POLLIN, 0});
        }
        for (size_t i = 1; i < entries.size(); ++i) {
            if (!(entries[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[10000];
            const ssize_t n = ::read(entries[i].fd, buffer, sizeof(buffer));
            if (n <= 0) {
                ::close(entries[i].fd);
                // Erases entry i and steps back one, so the client that moves into its place is
                // still visited: after erasing entry 3, i is 2 and ++i returns to 3.
                entries.erase(entries.begin() + static_cast<long>(i--));
                continue;
            }
            if (::send(entries[i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return 1;
        }
    }
}
