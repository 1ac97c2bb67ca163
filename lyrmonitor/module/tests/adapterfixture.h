// A module adapter against the device stand-in on a private system root.
#ifndef LYRMONITOR_MODULE_TESTS_ADAPTERFIXTURE_H
#define LYRMONITOR_MODULE_TESTS_ADAPTERFIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "module/moduleadapter.h"
#include "standin.h"
#include "sysroot/systempaths.h"
#include "testsupport/tempdir.h"

namespace moduletest {

class ModuleAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = lyrkit::DeviceStandIn::unavailableReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        ::setenv("LYR_SYSTEM_ROOT", m_Root.path().c_str(), 1);
        // Makes the changed variable take effect for the paths built from here on.
        LyrSystem::resetSystemRootForTests();
        sigaction(SIGCHLD, nullptr, &m_SavedChild);
        m_SavedPause = ModuleAdapterTiming::unloadPauseMicroseconds();
        m_SavedWait = PidFileLock::waitSeconds();
        // Without these two settings a loaded unload would pause for the default 5 seconds, and a
        // contested lock would take 10 seconds to fail.
        ModuleAdapterTiming::unloadPauseMicroseconds() = 0;
        PidFileLock::waitSeconds() = 1;
    }
    void TearDown() override {
        m_Device.reset();
        ::unsetenv("LYR_SYSTEM_ROOT");
        LyrSystem::resetSystemRootForTests();
        sigaction(SIGCHLD, &m_SavedChild, nullptr);
        ModuleAdapterTiming::unloadPauseMicroseconds() = m_SavedPause;
        PidFileLock::waitSeconds() = m_SavedWait;
    }

    void startDevice(const std::vector<std::string>& options = {}) {
        m_Device.reset();
        m_Device = std::make_unique<lyrkit::DeviceStandIn>(m_Root.path().string(), options);
    }
    SmartPtr<MonitorConfig> config(const std::string& pidfile = "") {
        SmartPtr<MonitorConfig> config(new MonitorConfig(LyrConfig::STORAGE_INI, "unused", true));
        // An empty argument selects the path under the private root; the symbolic link test passes
        // its own.
        config->pidfile = pidfile.empty() ? pidPath() : pidfile;
        config->kernelcachesize = 77;
        return config;
    }
    std::string pidPath() const { return m_Root.file("run/lyrmonitor.pid"); }
    // Opening the device lets the system reap children; tests that wait for
    // their own children take SIGCHLD back.
    void restoreChildSignal() { sigaction(SIGCHLD, &m_SavedChild, nullptr); }
    // The text of the MonitorError that load throws, or "loaded".
    static std::string loadError(ModuleAdapter& adapter) {
        // Another exception type is not caught here and so fails the test.
        try {
            adapter.load();
            return "loaded";
        } catch (const MonitorError& error) {
            return error.text;
        }
    }

    testsupport::TempDir m_Root;
    std::unique_ptr<lyrkit::DeviceStandIn> m_Device;
    struct sigaction m_SavedChild {};
    unsigned m_SavedPause = 0;
    int m_SavedWait = 0;
};

}  // namespace moduletest

#endif
