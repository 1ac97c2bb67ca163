// bench_middleware_rtt: round trips per second of a simple request with 100
// control clients of 100 users connected to the real middleware daemon,
// against a bare echo server (rtt_echo_server, built and run as the
// middleware is) over the same kind of socket, in alternating rounds of the
// same run. Needs root (each client connects as its own user).
//
// The machine may be shared: each round measures both servers back to back
// (which one goes first alternates), the ratio of the round is taken from
// that pair, and the figure is the median of the rounds' ratios, so a load
// that comes and goes moves both sides of a pair alike. Both servers are
// warmed up first (emulated code is translated on first use).
#include <fcntl.h>
#include <sched.h>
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
#include <map>
#include <string>
#include <vector>

#include "ipc/response.h"
#include "testsupport/ratio_line.h"

namespace {

const int CLIENTS = 100;
const uid_t FIRST_UID = 20000;
const double MEASURE_SECONDS = testsupport::benchScale(0.5, 0.2);
const double WARM_UP_SECONDS = testsupport::benchScale(0.5, 0.2);
const int ROUNDS = testsupport::benchScale(15, 7);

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

// Where the clients and the servers run: the two least busy processors of
// those this program may use, the clients on one, both servers on the
// other, so that every round of either server runs the same way (the
// kernel would otherwise move them about, and the figure with them). None
// chosen when fewer than two may be used.
struct Placement {
    int clients = -1;
    int servers = -1;
};

// Busy and total ticks of each processor from /proc/stat.
std::map<int, std::pair<unsigned long long, unsigned long long>> processorTicks() {
    std::map<int, std::pair<unsigned long long, unsigned long long>> ticks;
    std::ifstream stat("/proc/stat");
    std::string line;
    while (std::getline(stat, line)) {
        int cpu = -1;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
        if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idle,
                        &iowait, &irq, &softirq) != 8)
            continue;
        const unsigned long long busy = user + nice + system + irq + softirq;
        ticks[cpu] = {busy, busy + idle + iowait};
    }
    return ticks;
}

Placement choosePlacement() {
    Placement placement;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return placement;
    const auto before = processorTicks();
    ::usleep(300000);
    const auto after = processorTicks();
    std::vector<std::pair<double, int>> load;
    for (const auto& entry : after) {
        const int cpu = entry.first;
        auto earlier = before.find(cpu);
        if (cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed) || earlier == before.end()) continue;
        const double total = static_cast<double>(entry.second.second - earlier->second.second);
        const double busy = static_cast<double>(entry.second.first - earlier->second.first);
        load.push_back({total > 0 ? busy / total : 1.0, cpu});
    }
    if (load.size() < 2) return placement;
    std::sort(load.begin(), load.end());
    placement.servers = load[0].second;
    placement.clients = load[1].second;
    return placement;
}

void runOn(int cpu) {
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ::sched_setaffinity(0, sizeof(one), &one);
}

pid_t start(const std::string& program, const std::vector<std::string>& args, const std::string& root, int cpu) {
    const pid_t child = ::fork();
    if (child == 0) {
        runOn(cpu);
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

// Takes the complete frames at the head of a client's input; true when one
// of them answers the request (the echo server's copy of it, or the
// daemon's answer). Events the daemon sends on its own (its start-up
// broadcast may reach clients that connected early) are skipped.
bool takeReply(std::string& input) {
    bool replied = false;
    for (;;) {
        if (input.size() < 10) break;
        const size_t length = 10 + std::strtoul(input.substr(0, 10).c_str(), nullptr, 10);
        if (input.size() < length) break;
        if (input.find("type=\"event\"", 10) >= length) replied = true;
        input.erase(0, length);
    }
    return replied;
}

// Sends the request on every client, then reads until every client has its
// reply; counts round trips until the time is up.
double roundTripsPerSecond(const std::vector<int>& fds, const std::string& frame, double seconds) {
    std::vector<pollfd> entries(fds.size());
    std::vector<std::string> input(fds.size());
    std::vector<bool> replied(fds.size());
    long trips = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        for (int fd : fds)
            if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
                return -1;
        size_t done = 0;
        std::fill(replied.begin(), replied.end(), false);
        while (done < fds.size()) {
            for (size_t i = 0; i < fds.size(); ++i) entries[i] = {fds[i], static_cast<short>(replied[i] ? 0 : POLLIN), 0};
            if (::poll(entries.data(), entries.size(), 5000) <= 0) return -1;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(entries[i].revents & POLLIN)) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i], buffer, sizeof(buffer));
                if (n <= 0) return -1;
                input[i].append(buffer, static_cast<size_t>(n));
                if (takeReply(input[i])) {
                    replied[i] = true;
                    ++done;
                }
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
    const Placement placement = choosePlacement();
    const pid_t echo = start(bin + "/middleware/bench/rtt_echo_server", {echoSocket}, root, placement.servers);
    const pid_t daemon = start(bin + "/middleware/app/middleware", {"--nodaemon"}, root, placement.servers);
    runOn(placement.clients);
    const std::vector<int> echoClients = connectClients(echoSocket);
    const std::vector<int> clients = connectClients(daemonSocket);

    std::vector<double> echoRates, middlewareRates, ratios;
    bool failed = echoClients.size() != CLIENTS || clients.size() != CLIENTS;
    if (!failed)
        failed = roundTripsPerSecond(echoClients, frame, WARM_UP_SECONDS) <= 0 ||
                 roundTripsPerSecond(clients, frame, WARM_UP_SECONDS) <= 0;
    for (int round = 0; round < ROUNDS && !failed; ++round) {
        double echoRate, middlewareRate;
        if (round % 2 == 0) {
            echoRate = roundTripsPerSecond(echoClients, frame, MEASURE_SECONDS);
            middlewareRate = roundTripsPerSecond(clients, frame, MEASURE_SECONDS);
        } else {
            middlewareRate = roundTripsPerSecond(clients, frame, MEASURE_SECONDS);
            echoRate = roundTripsPerSecond(echoClients, frame, MEASURE_SECONDS);
        }
        failed = echoRate <= 0 || middlewareRate <= 0;
        echoRates.push_back(echoRate);
        middlewareRates.push_back(middlewareRate);
        ratios.push_back(middlewareRate / echoRate);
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
    const double ratio = median(ratios);
    std::printf("%d clients of %d users, request \"ping\" (%zu bytes framed), %d rounds of %.1f s a side\n",
                CLIENTS, CLIENTS, frame.size(), ROUNDS, MEASURE_SECONDS);
    if (placement.servers >= 0)
        std::printf("clients on processor %d, both servers on processor %d\n", placement.clients, placement.servers);
    std::printf("i386 echo server:  %10.0f round trips/s (median)\n", median(echoRates));
    std::printf("middleware:        %10.0f round trips/s (median)\n", median(middlewareRates));
    std::printf("middleware / echo by round:");
    for (double r : ratios) std::printf(" %.3f", r);
    std::printf("\nmiddleware / echo: %.3f of the echo server's round trips (median of the rounds; %.3f to %.3f)\n",
                ratio, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    testsupport::printRatioLine("bench_middleware_rtt",
                                "time per round trip, 100 clients of 100 users: middleware / i386 echo server",
                                1 / ratio, "i386");
    return 0;
}
