// The poll loop under load and at rest.
//
// Echo: one loop serves 1,000 socket pairs, both ends registered, each pair
// bouncing one small message back and forth; every read is one message. The
// baseline is a hand-written poll(2) loop doing the same over the same kind of
// pairs, measured in the same run; the ratio is printed at the end.
//
// Idle: 1,000 registered descriptors with nothing to read and a 2-second
// timer; the loop must block in poll, so its CPU time stays near zero.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <boost/make_shared.hpp>

#include "net/fd_io.h"
#include "net/manager.h"
#include "testsupport/ratio_reporter.h"

namespace {

// Both ends count, so each echo benchmark holds 2,000 descriptors open, which is why the limit is
// raised first.
const int kPairs = 1000;
// The 15 characters and the terminating zero fill the array, and all 16 bytes are sent.
const char kMessage[16] = "ping-pong-12345";

// Set at the end of the two echo benchmarks and read by main(). A rate still at 0 means that its
// benchmark was filtered out or skipped.
double gLoopRate = 0;
double gRawRate = 0;

// Raises the soft limit as far as the hard limit allows. A failure is not reported here; it shows
// when socketpair() runs out of descriptors and the benchmark is skipped.
void raiseDescriptorLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Reads a message and sends it back to the other end.
class EchoHandler : public Net::IHandler {
public:
    EchoHandler(const Net::PollerWeak& poller, long* messages) : m_Poller(poller), m_Messages(messages) {}
    bool isBusy(const Net::FdWeak&) override { return false; }
    void shutdown(const Net::FdWeak&) override {}
    void poll_in(const Net::FdWeak& weak) override {
        Net::FdPtr fd = weak.lock();
        // Valid only because the benchmarks register nothing but Fd_IO objects with this handler.
        Net::Fd_IO* io = static_cast<Net::Fd_IO*>(fd.get());
        char buf[64];
        int count = 0;
        // Just one message of 16 bytes is under way in each pair, so the 64-byte buffer takes it
        // whole and one successful read counts as one message.
        if (io->read(buf, sizeof buf, &count) == Net::IO_OK) {
            ++*m_Messages;
            int written = 0;
            io->write(buf, count, &written);
        }
        // Asks for the next readable event, also after a failed read, so the descriptor stays in
        // the loop.
        m_Poller.lock()->add(fd, Net::POLL_READ);
    }
    void pollOut(const Net::FdWeak&) override {}
    void readTimeout(const Net::FdWeak&) override {}
    void writeTimeout(const Net::FdWeak&) override {}

private:
    // Weak, because the manager holds the registered descriptors and these hold the handler; a
    // strong pointer back would close a cycle and keep them all alive.
    Net::PollerWeak m_Poller;
    long* m_Messages;
};

// Counts the CPU time of the whole process, which a thread blocked in poll does not add to.
// Compared with wallSeconds(), it tells waiting from spinning.
double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double wallSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_LoopEcho(benchmark::State& state) {
    raiseDescriptorLimit();
    // Declared before the manager and the handler, so it is destroyed after them and the handler's
    // pointer to it stays valid.
    long messages = 0;
    auto manager = boost::make_shared<Net::Manager>();
    auto handler = boost::make_shared<EchoHandler>(manager, &messages);
    std::vector<Net::Fd_IOPtr> ends;
    for (int i = 0; i < kPairs; ++i) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            state.SkipWithError("socketpair failed (descriptor limit?)");
            return;
        }
        // Both ends are registered. The message written to the first end makes the second one
        // readable, and from then on each echo wakes the opposite end.
        for (int fd : fds) {
            ends.push_back(boost::make_shared<Net::Fd_IO>(handler, -1, -1, fd, false));
            manager->add(ends.back(), Net::POLL_READ);
        }
        ::write(fds[0], kMessage, sizeof kMessage);
    }
    // Timed by hand as well, because main() needs the rate after the benchmark's own state is
    // gone. Creating the pairs is left out.
    double start = wallSeconds();
    for (auto _ : state) manager->run(true);
    double spent = wallSeconds() - start;
    state.counters["messages"] = double(messages);
    state.counters["msgs_per_s"] = benchmark::Counter(double(messages), benchmark::Counter::kIsRate);
    gLoopRate = double(messages) / spent;
}

// Does the same echo with a fixed descriptor set and no handlers or registrations, so the
// difference in rate is the cost of the loop's own work. One end of each pair is readable at a
// time, which makes 1,000 messages a pass.
void BM_RawPollEchoBaseline(benchmark::State& state) {
    raiseDescriptorLimit();
    std::vector<pollfd> set;
    for (int i = 0; i < kPairs; ++i) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) {
            state.SkipWithError("socketpair failed (descriptor limit?)");
            return;
        }
        set.push_back(pollfd{fds[0], POLLIN, 0});
        set.push_back(pollfd{fds[1], POLLIN, 0});
        ::write(fds[0], kMessage, sizeof kMessage);
    }
    long messages = 0;
    double start = wallSeconds();
    for (auto _ : state) {
        int ready = ::poll(set.data(), set.size(), -1);
        // Counting ready down ends the scan after the last reported descriptor instead of walking
        // the rest of the 2,000 entries.
        for (size_t i = 0; i < set.size() && ready > 0; ++i) {
            if (!(set[i].revents & POLLIN)) continue;
            --ready;
            char buf[64];
            ssize_t n = ::read(set[i].fd, buf, sizeof buf);
            if (n > 0) {
                ++messages;
                ::send(set[i].fd, buf, size_t(n), MSG_NOSIGNAL);
            }
        }
    }
    double spent = wallSeconds() - start;
    for (const pollfd& p : set) ::close(p.fd);
    state.counters["messages"] = double(messages);
    state.counters["msgs_per_s"] = benchmark::Counter(double(messages), benchmark::Counter::kIsRate);
    gRawRate = double(messages) / spent;
}

// Ends the idle run from inside the loop; the false answer keeps the timer from being armed again.
class StopTimer : public Net::Events::Callback {
public:
    explicit StopTimer(Net::Manager* manager) : m_Manager(manager) {}
    bool call(int, void*) override {
        m_Manager->stop();
        return false;
    }

private:
    // A plain pointer, since the manager's event list holds this timer and a shared one would form
    // a cycle. The manager must outlive the run.
    Net::Manager* m_Manager;
};

void BM_IdleLoopCpu(benchmark::State& state) {
    raiseDescriptorLimit();
    std::vector<int> peers;
    std::vector<Net::Fd_IOPtr> ends;
    long messages = 0;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        auto manager = boost::make_shared<Net::Manager>();
        auto handler = boost::make_shared<EchoHandler>(manager, &messages);
        for (int i = 0; i < kPairs; ++i) {
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
                state.SkipWithError("socketpair failed (descriptor limit?)");
                return;
            }
            ends.push_back(boost::make_shared<Net::Fd_IO>(handler, -1, -1, fds[0], false));
            manager->add(ends.back(), Net::POLL_READ);
            // The far ends stay open and silent. Closing one would make its partner readable and
            // wake the loop that is meant to sleep.
            peers.push_back(fds[1]);
        }
        manager->events().lock()->AddEvent(boost::make_shared<StopTimer>(manager.get()), 2, nullptr);
        // Read after the set-up, so that creating 1,000 pairs does not count as idle CPU time.
        double cpu0 = cpuSeconds(), wall0 = wallSeconds();
        // With false the loop goes on until the timer calls stop(), about 2 seconds later.
        manager->run(false);
        cpu += cpuSeconds() - cpu0;
        wall += wallSeconds() - wall0;
        ends.clear();
        for (int fd : peers) ::close(fd);
        peers.clear();
    }
    state.counters["idle_cpu_ms"] = cpu * 1000;
    state.counters["idle_wall_ms"] = wall * 1000;
    // For example, 1 ms of CPU time over 2,000 ms of wall time gives 0.05 percent.
    state.counters["cpu_per_wall_pct"] = wall > 0 ? 100 * cpu / wall : 0;
}

}  // namespace

// Both echo benchmarks get the same fixed number of iterations, so their rates come from equally
// long runs of passes.
BENCHMARK(BM_LoopEcho)->Iterations(testsupport::benchScale(2000, 300))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawPollEchoBaseline)
    ->Iterations(testsupport::benchScale(2000, 300))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleLoopCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gLoopRate > 0 && gRawRate > 0)
        std::printf("echo messages per second: loop %.0f, raw poll %.0f, ratio %.2f\n", gLoopRate, gRawRate,
                    gLoopRate / gRawRate);
    // Time per message is the inverse of the rate, so the quotient is turned round here. With
    // 200,000 messages per second in the loop and 400,000 in the baseline, the line above prints
    // 0.50 and this one gets 2.0.
    testsupport::printRatioLine("bench_net_loop",
                                "time per echoed message, 1,000 pairs: poll loop / bare poll(2) loop",
                                gLoopRate > 0 ? gRawRate / gLoopRate : 0, "i386");
    return 0;
}
