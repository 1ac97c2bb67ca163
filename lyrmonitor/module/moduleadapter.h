// The daemon's tie to the kernel module: the pid file and its lock, the module
// (loaded with modprobe when missing), the device node and the open device.
#ifndef LYRMONITOR_MODULE_MODULEADAPTER_H
#define LYRMONITOR_MODULE_MODULEADAPTER_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/monitorerror.h"
#include "config/monitorconfig.h"
#include "enginehost/actions/object_actions.h"
#include "module/monitormodule.h"
#include "module/pidfilelock.h"
#include "module/runshell.h"
#include "sysroot/systempaths.h"

namespace ModuleAdapterTiming {
// The pause between the close message and the removal of the pid file, which
// gives the module time to let go; tests shorten it.
inline unsigned& unloadPauseMicroseconds() {
    static unsigned pause = 5000000;
    return pause;
}
}  // namespace ModuleAdapterTiming

template <class Module>
class Monitor_Module_Adapter {
public:
    static const int PROTOCOL_VERSION = 14;

    // handlers: what the device's messages are dispatched to once it is open.
    explicit Monitor_Module_Adapter(const SmartPtr<MonitorConfig>& config, const ModuleHandlers& handlers = {})
        : m_Config(config), m_Handlers(handlers) {}
    ~Monitor_Module_Adapter() = default;

    Monitor_Module_Adapter(const Monitor_Module_Adapter&) = delete;
    Monitor_Module_Adapter& operator=(const Monitor_Module_Adapter&) = delete;

    // Counted holders; the last one to let go ends the adapter's life.
    void addRef() { ++m_RefCount; }
    void releaseRef() {
        if (--m_RefCount == 0) {
            release();
            delete this;
        }
    }
    int refCount() const { return m_RefCount; }

    void load() {
        if (m_Loaded) return;
        m_PidFile.reset(new PidFileLock(config().pidfile));
        m_PidFile->open();
        m_PidFile->lock();
        try {
            loadLocked();
        } catch (...) {
            // No daemon will write this pid file: a failed start leaves none behind.
            m_PidFile->discard();
            m_PidFile.reset();
            throw;
        }
        m_Loaded = true;
    }

    int open() {
        if (m_Fd == -1) {
            const int fd = ::open(devicePath().c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) fail("Cannot open the monitor device " + devicePath());
            if (m_PidFile) {
                m_PidFile->writePid();
                m_PidWritten = true;
            }
            m_Fd = fd;
            Module::setFd(m_Fd);
            Module::setHandlers(m_Handlers);
        }
        // A device that refuses its own requests (or a user-mode emulator
        // that never passes them) cannot be served: the scan servers' request
        // to let their own file accesses pass would fail the same way, and
        // the device would then hold them waiting for this daemon's verdict.
        const int refused = Module::setKernelCacheSize(m_Fd, config().kernelcachesize);
        if (refused != 0)
            fail("The monitor device refused the kernel cache size request 0x40044B21: " +
                 std::string(std::strerror(refused)));
        return m_Fd;
    }

    int onReadable() {
        const int result = Module::poll();
        if (result == 0) fail("Lyrmonitor module error");
        return result;
    }

    void close() {
        if (m_Fd == -1) return;
        Module::sendClose();
        ::close(m_Fd);
        m_Fd = -1;
    }

    int unload() {
        if (!m_Loaded) return 0;
        close();
        ::usleep(ModuleAdapterTiming::unloadPauseMicroseconds());
        m_Loaded = false;
        if (!m_PidWritten || !m_PidFile) return 0;
        m_PidFile->releaseAndRemove();
        return 0;
    }

    void release() {
        unload();
        m_Config.reset();
    }

    int deviceFd() const { return m_Fd; }
    bool isLoaded() const { return m_Loaded; }
    bool pidWritten() const { return m_PidWritten; }

    // "/dev/lyrmonitor" under the system root.
    static std::string devicePath() { return LyrSystem::systemPath(LyrSystem::MONITOR_DEVICE); }
    // "/sbin/modprobe lyrmon"; a path moved under a system root is quoted.
    static std::string modprobeCommand() {
        const std::string modprobe = LyrSystem::systemPath(LyrSystem::MODPROBE);
        const bool moved = modprobe != LyrSystem::MODPROBE;
        return (moved ? ActionMacros::shellQuoted(modprobe) : modprobe) + " lyrmon";
    }

private:
    // The module and the device node, once the pid file is locked.
    void loadLocked() {
        ModuleStatus status = Module::probe();
        if (!status.loaded) {
            runShell(modprobeCommand());
            status = Module::probe();
            if (!status.loaded) fail("Cannot load lyrmon kernel module");
        }
        if (status.installed != 0) fail("Lyrmonitor is already installed");
        if (status.version != PROTOCOL_VERSION)
            fail(append_int("lyrmonitor cannot be started: Invalid module version = ", status.version));

        const std::string device = devicePath();
        ::unlink(device.c_str());
        if (::mknod(device.c_str(), S_IFCHR | 0644, dev_t((status.major << 8) | status.minor)) != 0)
            fail("Error: mknod: " + device + " : " + std::strerror(errno));
    }

    [[noreturn]] static void fail(const std::string& text) { throw MonitorError(MonitorError::GENERAL, text); }

    MonitorConfig& config() const {
        if (!m_Config) throw std::runtime_error("the module adapter has no configuration");
        return *m_Config;
    }

    int m_RefCount = 0;
    int m_Fd = -1;
    bool m_Loaded = false;
    bool m_PidWritten = false;
    std::unique_ptr<PidFileLock> m_PidFile;
    SmartPtr<MonitorConfig> m_Config;
    ModuleHandlers m_Handlers;
};

using ModuleAdapter = Monitor_Module_Adapter<Monitor_Module>;

#endif
