// A monitor that only writes down what reaches it, and drives its workers
// from the loop hooks as the real one does.
#ifndef LYRMONITOR_WORKERS_TESTS_FAKEMONITOR_H
#define LYRMONITOR_WORKERS_TESTS_FAKEMONITOR_H

#include <functional>
#include <string>
#include <vector>

#include "workers/monitorcallbacks.h"

namespace workerstest {

// Logs each request or result as one line of text in calls, so a test can compare whole sequences.
// The loop hooks count their runs and then call whatever function the test has installed.
class FakeMonitor : public MonitorCallbacks {
public:
    FakeMonitor() { MonitorCallbacks::setCurrent(this); }
    // Clears the pointer without checking whose it is, so keep one fake alive at a time.
    ~FakeMonitor() override { MonitorCallbacks::setCurrent(nullptr); }

    void onNewFileRequest(uint32_t uid, uint32_t pid, uint16_t queueId, const std::string& path,
                          uint8_t op) override {
        // std::to_string promotes the 8-bit op to int, so op 1 is logged as "1" and not as a
        // character.
        calls.push_back("file " + std::to_string(uid) + " " + std::to_string(pid) + " " + std::to_string(queueId) +
                        " " + path + " " + std::to_string(op));
    }
    void onCheckSignRequest(uint16_t id, const std::string& path) override {
        calls.push_back("sign " + std::to_string(id) + " " + path);
    }
    void onScanDone(const std::string& path, uint16_t scanId, const EngineClient::ScanResult& result,
                    bool cancelled) override {
        // The bool is logged as 0 or 1.
        calls.push_back("scan " + path + " " + std::to_string(scanId) + " " + std::to_string(result.status) + " " +
                        std::to_string(cancelled));
    }
    void onActionDone(const std::string& path, const ScanResultWire* record, bool failed) override {
        // Logs just whether a record came, never its contents.
        calls.push_back("action " + path + " " + (record != nullptr ? "record" : "null") + " " +
                        std::to_string(failed));
    }
    void onCheckSignDone(const std::string& path, bool result, bool failed) override {
        calls.push_back("signdone " + path + " " + std::to_string(result) + " " + std::to_string(failed));
    }
    void onPollFd() override {
        ++before;
        // An empty std::function would throw when called, so a test may leave the hook unset.
        if (beforePoll) beforePoll();
    }
    void onPollIteration() override {
        ++after;
        if (afterPoll) afterPoll();
    }
    bool onTimer(int id) override {
        timers.push_back(id);
        // True for the first firing and false from the second on, which ends the timer.
        return timers.size() < 2;
    }

    std::vector<std::string> calls;
    std::vector<int> timers;
    int before = 0;
    int after = 0;
    std::function<void()> beforePoll;
    std::function<void()> afterPoll;
};

}  // namespace workerstest

#endif
