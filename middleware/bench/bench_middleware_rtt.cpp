// bench_middleware_rtt: round trips per second of a simple request with 100
// control clients of 100 users connected to the real middleware daemon,
// against a bare echo server over the same kind of socket in the same run.
// Needs root (each client connects as its own user).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ipc/response.h"

namespace {

const int CLIENTS = 100;
const uid_t FIRST_UID = 20000;
const double MEASURE_SECONDS = 2.0;

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

int connectAs(const std::string& path, uid_t uid) {
    if (::seteuid(uid) != 0) return -1;  // the kernel records the credentials at connect
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (::seteuid(0) != 0 || !ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool waitForSocket(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        struct stat info;
        if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 07777) == 0770) return true;
        ::usleep(10000);
    }
    return false;
}

// Sends the request on every client, then reads one whole frame back from
// each; counts round trips until the time is up.
double roundTripsPerSecond(const std::vector<int>& fds, const std::string& frame) {
    std::vector<pollfd> entries(fds.size());
    std::vector<size_t> received(fds.size());
    long trips = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < MEASURE_SECONDS) {
        for (int fd : fds)
            if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
                return -1;
        size_t done = 0;
        std::fill(received.begin(), received.end(), 0);
        std::vector<size_t> expected(fds.size(), 0);
        while (done < fds.size()) {
            for (size_t i = 0; i < fds.size(); ++i) entries[i] = {fds[i], POLLIN, 0};
            if (::poll(entries.data(), entries.size(), 5000) <= 0) return -1;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(entries[i].revents & POLLIN)) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i], buffer, sizeof(buffer));
                if (n <= 0) return -1;
                if (expected[i] == 0 && received[i] == 0 && n >= 10)
                    expected[i] = 10 + std::strtoul(std::string(buffer, 10).c_str(), nullptr, 10);
                received[i] += static_cast<size_t>(n);
                if (expected[i] != 0 && received[i] == expected[i]) ++done;
            }
        }
        trips += static_cast<long>(fds.size());
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return trips / elapsed;
}

// A bare poll loop that echoes every byte back.
void runEchoServer(int listener) {
    std::vector<pollfd> entries{{listener, POLLIN, 0}};
    for (;;) {
        if (::poll(entries.data(), entries.size(), -1) < 0) continue;
        if (entries[0].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) entries.push_back({fd, POLLIN, 0});
        }
        for (size_t i = 1; i < entries.size(); ++i) {
            if (!(entries[i].revents & POLLIN)) continue;
            char buffer[10000];
            const ssize_t n = ::read(entries[i].fd, buffer, sizeof(buffer));
            if (n <= 0) ::_exit(0);
            if (::send(entries[i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) ::_exit(1);
        }
    }
}

std::vector<int> connectClients(const std::string& path) {
    std::vector<int> fds;
    for (int i = 0; i < CLIENTS; ++i) {
        const int fd = connectAs(path, FIRST_UID + static_cast<uid_t>(i));
        if (fd < 0) break;
        fds.push_back(fd);
    }
    return fds;
}

void closeAll(const std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
}

}  // namespace

int main() {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_middleware_rtt needs root: every client connects as its own user\n");
        return 1;
    }
    char pattern[] = "/tmp/lyrbench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::string root = pattern;
    ::chmod(root.c_str(), 0755);
    std::filesystem::create_directories(root + "/var/opt/vexadyne");
    std::ofstream(root + "/var/opt/vexadyne/applications.setup")
        << "[52]\nDEFAULTCONFIG=" << root << "/lyr.conf\n";
    const std::string daemonSocket = root + "/mw.sock";
    std::ofstream(root + "/lyr.conf")
        << "[network]\nMiddlewareAddress=" << daemonSocket << "\n[path]\nBasesPath=" << root
        << "\n[middleware.options]\nScannerExe=/bin/true\nBasefreshExe=/bin/true\n"
        << "MonitorInitdScript=/bin/true\n[updater.path]\nAVBasesTestPath=/bin/true\n";

    std::string frame;
    Response(Response::KIND_REQUEST, "ping").toFrame(frame);

    // The bare echo server.
    const std::string echoSocket = root + "/echo.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un echoAddress = addressOf(echoSocket);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&echoAddress), sizeof(echoAddress)) != 0 ||
        ::listen(listener, 128) != 0)
        return 1;
    ::chmod(echoSocket.c_str(), 0777);
    const pid_t echo = ::fork();
    if (echo == 0) runEchoServer(listener);
    ::close(listener);
    std::vector<int> echoClients = connectClients(echoSocket);
    const double echoRate = echoClients.size() == CLIENTS ? roundTripsPerSecond(echoClients, frame) : -1;
    closeAll(echoClients);
    ::kill(echo, SIGKILL);
    ::waitpid(echo, nullptr, 0);

    // The middleware.
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        ::setenv("LYR_SYSTEM_ROOT", root.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        const std::string program = std::string(LYR_BINARY_DIR) + "/middleware/app/middleware";
        ::execl(program.c_str(), "middleware", "--nodaemon", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    double middlewareRate = -1;
    if (waitForSocket(daemonSocket)) {
        std::vector<int> clients = connectClients(daemonSocket);
        if (clients.size() == CLIENTS) middlewareRate = roundTripsPerSecond(clients, frame);
        closeAll(clients);
    }
    ::kill(daemon, SIGINT);
    ::waitpid(daemon, nullptr, 0);
    std::filesystem::remove_all(root);

    if (echoRate <= 0 || middlewareRate <= 0) {
        std::fprintf(stderr, "bench_middleware_rtt: a measurement failed\n");
        return 1;
    }
    std::printf("%d clients of %d users, request \"ping\" (%zu bytes framed)\n", CLIENTS, CLIENTS,
                frame.size());
    std::printf("bare echo server:  %10.0f round trips/s\n", echoRate);
    std::printf("middleware:        %10.0f round trips/s\n", middlewareRate);
    std::printf("middleware / echo: %.3f\n", middlewareRate / echoRate);
    return 0;
}
