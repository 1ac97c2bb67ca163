// The module worker over the real adapter and the device stand-in: a request
// written by the "kernel" goes through the poll loop to the monitor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "fakemonitor.h"
#include "net/manager.h"
#include "standin.h"
#include "sysroot/systempaths.h"
#include "testsupport/tempdir.h"
#include "workers/loopcallbacks.h"
#include "workers/moduleworker.h"

namespace workerstest {
namespace {

class ModuleWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = lyrkit::DeviceStandIn::unavailableReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        LYRKIT_SKIP_WITHOUT_DEVICE_REQUESTS();
        ::setenv("LYR_SYSTEM_ROOT", m_Root.path().c_str(), 1);
        LyrSystem::resetSystemRootForTests();
        m_Device = std::make_unique<lyrkit::DeviceStandIn>(m_Root.path().string());
        SmartPtr<MonitorConfig> config(new MonitorConfig(LyrConfig::STORAGE_INI, "unused", true));
        config->pidfile = m_Root.file("run/lyrmonitor.pid");
        // File and sign requests get a callback; the other two handler slots stay null.
        auto* adapter = new ModuleAdapter(config, ModuleHandlers{onModuleFileRequest, nullptr, onModuleSignRequest,
                                                                 nullptr});
        // The holder adds its own reference to the adapter and drops it when the last holder
        // pointer goes.
        m_Holder = new AdapterHolder<ModuleAdapter>(adapter);
        ASSERT_GE(adapter->open(), 0);

        m_Manager = boost::make_shared<Net::Manager>();
        m_Worker = boost::make_shared<FdWorker<ModuleAdapter>>(m_Holder, m_Manager);
        auto events = m_Manager->events().lock();
        events->AddCallback(boost::make_shared<PollCallback<FakeMonitor>>(), &m_Monitor);
        events->AddEvent(boost::make_shared<Event<FakeMonitor>>(), 2, &m_Monitor);
        // A registration covers one iteration, so the device has to be offered again before every
        // poll.
        m_Monitor.beforePoll = [this] { m_Worker->watchDevice(); };
    }
    void TearDown() override {
        m_Worker.reset();
        m_Manager.reset();
        m_Holder.reset();
        m_Device.reset();
        ::unsetenv("LYR_SYSTEM_ROOT");
        LyrSystem::resetSystemRootForTests();
    }

    testsupport::TempDir m_Root;
    std::unique_ptr<lyrkit::DeviceStandIn> m_Device;
    SmartPtr<AdapterHolder<ModuleAdapter>> m_Holder;
    boost::shared_ptr<Net::Manager> m_Manager;
    boost::shared_ptr<FdWorker<ModuleAdapter>> m_Worker;
    FakeMonitor m_Monitor;
};

TEST_F(ModuleWorkerTest, DeviceRequestsReachTheMonitorThroughTheLoop) {
    // 0xBEEF is logged as 48879. The op is passed before the path here but comes last in the log
    // line.
    m_Device->injectFile(1000, 321, 0xBEEF, 1, "/home/u/file");
    m_Manager->run(true);
    m_Device->injectSign(9, "/bin/true");
    m_Manager->run(true);
    EXPECT_EQ(m_Monitor.calls,
              (std::vector<std::string>{"file 1000 321 48879 /home/u/file 1", "sign 9 /bin/true"}));
}

TEST_F(ModuleWorkerTest, AfterTheLoopShutdownTheDeviceIsNotWatchedButStaysOpen) {
    // The device must be registered first, because the loop's shutdown reaches the worker through
    // that registration's handler.
    m_Worker->watchDevice();
    EXPECT_FALSE(m_Worker->closed());
    m_Manager->shutdown();
    EXPECT_TRUE(m_Worker->closed());
    m_Manager->run();  // ends at once: nothing is busy
    const int fd = m_Holder->adapter()->deviceFd();
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);

    // A request now stays unread: the worker does not register the device.
    m_Device->injectFile(0, 1, 5, 0, "/late");
    // Returns at once because the worker is closed, so the loop gains no read interest.
    m_Worker->watchDevice();
    pollfd device{fd, POLLIN, 0};
    // Polls the descriptor directly, for up to two seconds: it is still open, and the request is
    // still waiting in it.
    EXPECT_EQ(::poll(&device, 1, 2000), 1);
    EXPECT_TRUE(m_Monitor.calls.empty());
}

TEST_F(ModuleWorkerTest, AHolderWithoutAdapterIsAnInternalError) {
    SmartPtr<AdapterHolder<ModuleAdapter>> empty(new AdapterHolder<ModuleAdapter>(nullptr));
    auto worker = boost::make_shared<FdWorker<ModuleAdapter>>(empty, m_Manager);
    // Construction accepts the empty holder; the check comes on first use. The 3 is arbitrary, as
    // the worker ignores the number.
    EXPECT_THROW(worker->onReadable(3), std::logic_error);
}

}  // namespace
}  // namespace workerstest
