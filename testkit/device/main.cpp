// lyrkit_device: a stand-in for the on-access kernel module's device.
//
//   lyrkit_device --root ROOT [--unlisted] [--no-proc-monitor] [--version N]
//                 [--device "MAJOR MINOR INSTALLED"] [--extra "A B C"]
//                 [--modprobe load|fail] [--socket PATH]
//                 [--watch DIR [--timeout SEC]] [--refuse-requests]
//   lyrkit_device --probe-watch
//
// Writes ROOT/proc/modules, ROOT/proc/lyrmonitor and ROOT/sbin/modprobe,
// serves ROOT/dev/lyrmonitor over FUSE, prints "ready" once it serves and runs
// until SIGTERM or SIGINT, when it unmounts and exits 0. With --watch it
// mounts a tmpfs on DIR and turns the opens there into file requests through
// fanotify (see fanotifybridge.h); an open waits at most SEC seconds (30).
// The files it remembers as allowed are counted by what the monitor sets on
// the device (its kernelcachesize, by ioctl), as with the module.
//
// Requests a caller hands over on the control socket with its descriptor of
// the device are made there for it (see requestforwarder.h).
//
// --probe-watch exits 0 when --watch can work here, else prints why not and
// exits 1.
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <iostream>
#include <string>
#include <vector>

#include "control.h"
#include "devicefile.h"
#include "fanotifybridge.h"
#include "fixtures.h"
#include "fuseserver.h"
#include "requestforwarder.h"

namespace {

int usage() {
    std::cerr << "usage: lyrkit_device --root ROOT [--unlisted] [--no-proc-monitor] [--version N]\n"
                 "       [--device \"MAJOR MINOR INSTALLED\"] [--extra \"A B C\"] [--modprobe load|fail]\n"
                 "       [--socket PATH] [--watch DIR [--timeout SEC]] [--refuse-requests]\n";
    return 2;
}

// Whether fanotify permission events are available; empty when they are.
std::string watchUnavailable() {
    const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (fd < 0) return std::string("fanotify permission events are missing here: fanotify_init: ") + std::strerror(errno);
    ::close(fd);
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--probe-watch") {
        const std::string reason = watchUnavailable();
        if (reason.empty()) return 0;
        std::cout << reason << std::endl;
        return 1;
    }
    lyrkit::ModuleFixture fixture;
    std::string socketPath, watchFolder;
    bool refuseRequests = false;
    int watchTimeout = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--root" && hasValue) {
            fixture.root = argv[++i];
        } else if (option == "--unlisted") {
            fixture.listed = false;
        } else if (option == "--no-proc-monitor") {
            fixture.procMonitor = false;
        } else if (option == "--version" && hasValue) {
            fixture.version = argv[++i];
        } else if (option == "--device" && hasValue) {
            fixture.device = argv[++i];
        } else if (option == "--extra" && hasValue) {
            fixture.extra = argv[++i];
        } else if (option == "--modprobe" && hasValue) {
            const std::string outcome = argv[++i];
            if (outcome != "load" && outcome != "fail") return usage();
            fixture.modprobeLoads = outcome == "load";
        } else if (option == "--refuse-requests") {
            refuseRequests = true;
        } else if (option == "--socket" && hasValue) {
            socketPath = argv[++i];
        } else if (option == "--watch" && hasValue) {
            watchFolder = argv[++i];
        } else if (option == "--timeout" && hasValue) {
            watchTimeout = std::atoi(argv[++i]);
            if (watchTimeout <= 0) return usage();
        } else {
            return usage();
        }
    }
    if (fixture.root.empty() || fixture.root[0] != '/') return usage();
    if (!watchFolder.empty() && watchFolder[0] != '/') return usage();
    if (::geteuid() != 0) {
        std::cerr << "lyrkit_device: must run as root (it mounts a FUSE file system)\n";
        return 1;
    }
    if (socketPath.empty()) socketPath = fixture.root + "/run/lyrkit_device.sock";

    std::string error;
    if (!fixture.write(error)) {
        std::cerr << "lyrkit_device: " << error << "\n";
        return 1;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);

    lyrkit::DeviceFile device;
    device.refuseRequests = refuseRequests;
    // Waits for its requests on the way after the device is gone.
    lyrkit::RequestForwarder forwarder;
    lyrkit::ControlServer control(device, forwarder, socketPath);
    if (!control.listen()) {
        std::cerr << "lyrkit_device: cannot listen on " << socketPath << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    lyrkit::FuseServer fuse(device);
    fuse.onCaller([&forwarder](uint32_t pid) { return forwarder.callerOf(pid); });
    if (!fuse.mount(fixture.root + "/dev")) {
        std::cerr << "lyrkit_device: cannot mount " << fixture.root << "/dev: " << std::strerror(errno) << "\n";
        return 1;
    }

    std::unique_ptr<lyrkit::FanotifyBridge> bridge;
    if (!watchFolder.empty()) {
        bridge.reset(new lyrkit::FanotifyBridge(device, watchFolder, watchTimeout));
        std::string error;
        if (!bridge->start(error)) {
            std::cerr << "lyrkit_device: " << error << "\n";
            bridge.reset();
            fuse.unmount();
            return 3;
        }
    }

    bool announced = false;
    for (;;) {
        std::vector<pollfd> fds{{signals, POLLIN, 0},
                                {fuse.fd(), POLLIN, 0},
                                {bridge ? bridge->fd() : -1, POLLIN, 0},
                                {forwarder.fd(), POLLIN, 0}};
        int timeout = control.addTo(fds);
        if (bridge) {
            const int settleIn = bridge->settle();
            if (settleIn >= 0 && (timeout < 0 || settleIn < timeout)) timeout = settleIn;
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) break;
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        if ((fds[1].revents & POLLIN) && !fuse.handleRequest()) break;
        if (!announced && fuse.initialised()) {
            std::cout << "ready" << std::endl;
            announced = true;
        }
        bool queued = control.serve(fds);
        if (bridge && (fds[2].revents & POLLIN)) queued = bridge->handleEvents() || queued;
        if (queued) fuse.notifyReadable();
        if (bridge) bridge->settle();
        if (fds[3].revents & POLLIN) control.settleForwarded();
        control.settleWaits();
    }
    bridge.reset();
    fuse.unmount();
    return 0;
}
