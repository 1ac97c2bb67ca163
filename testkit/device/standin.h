// Runs lyrkit_device for a test: starts it on a private root, talks to its
// control socket, and stops it and detaches its mount however the test ends.
#ifndef LYRKIT_DEVICE_STANDIN_H
#define LYRKIT_DEVICE_STANDIN_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lyrkit {

class DeviceStandIn {
public:
    // Empty when the stand-in can run here, else why not (for GTEST_SKIP).
    static std::string unavailableReason();
    // The same for the fanotify bridge ("--watch DIR").
    static std::string watchUnavailableReason();
    // Empty when the monitor device's requests (ioctl) reach a device here,
    // else which one is refused before any device sees it, as qemu-user does
    // with requests it does not know.
    static std::string requestsUnavailableReason();

    // Starts the stand-in with ROOT and the extra options; throws when it does
    // not report "ready" in time.
    DeviceStandIn(const std::string& root, const std::vector<std::string>& options = {});
    ~DeviceStandIn();

    DeviceStandIn(const DeviceStandIn&) = delete;
    DeviceStandIn& operator=(const DeviceStandIn&) = delete;

    std::string devicePath() const { return m_Root + "/dev/lyrmonitor"; }
    pid_t pid() const { return m_Pid; }

    void injectFile(uint32_t uid, uint32_t pid, unsigned queueId, unsigned op, const std::string& path,
                    uint32_t spare = 0);
    void injectSign(unsigned id, const std::string& path);
    void injectRaw(const std::string& bytes);
    // A message of any type: version 14 and the payload's length, unless a
    // length is given (a header that promises more or less than follows).
    void injectMessage(int type, const std::string& payload, int length = -1);
    // "answer TYPE ID VALUE" of the first answer for the id, or "timeout".
    std::string waitAnswer(unsigned id, int milliseconds);
    std::vector<std::string> report();
    // Records that begin with the prefix.
    std::vector<std::string> records(const std::string& prefix);

    // Sends a signal; stop() ends it with SIGTERM and reaps it (exit status).
    void signal(int number);
    int stop();

private:
    std::vector<std::string> command(const std::string& line);
    void detachMounts();

    std::string m_Root;
    std::string m_Watch;
    pid_t m_Pid = -1;
    int m_Control = -1;
    int m_Status = -1;
};

}  // namespace lyrkit

// Skips the test when the monitor device's requests cannot reach the device.
#define LYRKIT_SKIP_WITHOUT_DEVICE_REQUESTS()                                                     \
    do {                                                                                          \
        const std::string lyrkitWhyNot = lyrkit::DeviceStandIn::requestsUnavailableReason();      \
        if (!lyrkitWhyNot.empty()) GTEST_SKIP() << lyrkitWhyNot;                                  \
    } while (0)

#endif
