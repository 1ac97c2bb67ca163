// bench_middleware_rtt: round trips per second of a simple request with 100
// control clients of 100 users connected to the real middleware daemon,
// against a bare echo server (rtt_echo_server, built and run as the
// middleware is) over the same kind of socket, in alternating rounds of the
// same run. Needs root (each client connects as its own user).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ipc/response.h"
#include "testsupport/ratio_line.h"

namespace {

const int CLIENTS = 100;
const uid_t FIRST_UID = 20000;
const double MEASURE_SECONDS = testsupport::benchScale(1.0, 0.3);
const int ROUNDS = 5;

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// Connects as the user, in the group the socket belongs to (as a member of
// the users' group would).
int connectOnce(const std::string& path, uid_t uid) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || ::setegid(info.st_gid) != 0) return -1;
    if (::seteuid(uid) != 0) return -1;  // the kernel records the credentials at connect
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (::seteuid(0) != 0 || ::setegid(0) != 0 || !ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A server still setting up its socket (mode, group) refuses for a moment.
int connectAs(const std::string& path, uid_t uid) {
    for (int i = 0; i < 500; ++i) {
        const int fd = connectOnce(path, uid);
        if (fd >= 0) return fd;
        ::usleep(10000);
    }
    return -1;
}

pid_t start(const std::string& program, const std::vector<std::string>& args, const std::string& root) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("LYR_SYSTEM_ROOT", root.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return child;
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

    const std::string echoSocket = root + "/echo.sock";
    const std::string bin = LYR_BINARY_DIR;
    const pid_t echo = start(bin + "/middleware/bench/rtt_echo_server", {echoSocket}, root);
    const pid_t daemon = start(bin + "/middleware/app/middleware", {"--nodaemon"}, root);
    const std::vector<int> echoClients = connectClients(echoSocket);
    const std::vector<int> clients = connectClients(daemonSocket);

    std::vector<double> echoRates, middlewareRates;
    bool failed = echoClients.size() != CLIENTS || clients.size() != CLIENTS;
    for (int round = 0; round < ROUNDS && !failed; ++round) {
        echoRates.push_back(roundTripsPerSecond(echoClients, frame));
        middlewareRates.push_back(roundTripsPerSecond(clients, frame));
        failed = echoRates.back() <= 0 || middlewareRates.back() <= 0;
    }
    closeAll(echoClients);
    closeAll(clients);
    ::kill(echo, SIGKILL);
    ::waitpid(echo, nullptr, 0);
    ::kill(daemon, SIGINT);
    ::waitpid(daemon, nullptr, 0);
    std::filesystem::remove_all(root);

    if (failed) {
        std::fprintf(stderr, "bench_middleware_rtt: a measurement failed (%zu and %zu clients connected)\n",
                     echoClients.size(), clients.size());
        return 1;
    }
    const double echoRate = median(echoRates);
    const double middlewareRate = median(middlewareRates);
    std::printf("%d clients of %d users, request \"ping\" (%zu bytes framed), median of %d alternating rounds\n",
                CLIENTS, CLIENTS, frame.size(), ROUNDS);
    std::printf("i386 echo server:  %10.0f round trips/s\n", echoRate);
    std::printf("middleware:        %10.0f round trips/s\n", middlewareRate);
    std::printf("middleware / echo: %.3f of the echo server's round trips\n", middlewareRate / echoRate);
    testsupport::printRatioLine("bench_middleware_rtt",
                                "time per round trip, 100 clients of 100 users: middleware / i386 echo server",
                                echoRate / middlewareRate, "i386");
    return 0;
}
