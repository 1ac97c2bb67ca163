/*
 * Takes the daemon from its settings to a running loop and out again. runMiddleware checks the
 * settings, clears old files, fills the message table and puts the socket in place before it
 * detaches, so an error in those steps is thrown before daemonize is called. The loop then runs
 * until Manager::stop is called, by SIGINT or by a client's request. After that, pending writes
 * are finished and the socket path and temporary files are removed.
 */
#include "startup.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "clientactions.h"
#include "clock.h"
#include "connections.h"
#include "filesaver.h"
#include "leftovers/leftovers.h"
#include "manager.h"
#include "middlewaremethods.h"
#include "mydispatcher.h"
#include "middlewareconfig.h"
#include "processes.h"
#include "programsettings.h"
#include "scannerstart.h"
#include "scheduledrun.h"
#include "schedulestate.h"
#include "statistics.h"
#include "sysroot/systempaths.h"

namespace {

const int LISTEN_BACKLOG = 100;

// runMiddleware has already called Manager::instance() by the time this handler is installed, so
// the first call to it does not happen inside a signal.
void onSigint(int) {
    Manager::instance().stop();
}

// Sets the process umask for its lifetime and gives the old one back.
class UmaskGuard {
public:
    // umask returns the mask it replaces, so one call both sets the new mask and saves the old
    // one. With 0077, bind creates the socket file as 0777 & ~0077 = 0700.
    explicit UmaskGuard(mode_t mask) : m_Old(::umask(mask)) {}
    ~UmaskGuard() { ::umask(m_Old); }

private:
    mode_t m_Old;
};

}  // namespace

void checkProgramPaths() {
    const struct {
        const std::string& setting;
        const char* name;
    } paths[] = {
        {MiddlewareSettings::ScannerExe, "lyrscanner"},
        {MiddlewareSettings::BasefreshExe, "basefresh"},
        {MiddlewareSettings::MonitorInitdScript, "monitor start/stop script"},
        {MiddlewareSettings::AVBasesTestPath, "avbasetest programm"},
    };
    for (const auto& path : paths) {
        // Tested first so that an unset path is reported by its role instead of reaching the file
        // check as an empty name. The first bad entry ends the loop by throwing.
        if (path.setting.empty())
            throw std::runtime_error(std::string("path to ") + path.name +
                                     " is not set in configuration file");
        requireTrustedFile(path.setting, path.name);
    }
}

void removeLeftovers(const std::vector<std::string>& savedFiles) {
    const uid_t self = ::geteuid();
    std::vector<LyrLeftovers::Outcome> outcomes;
    const auto add = [&](const std::vector<LyrLeftovers::Outcome>& more) {
        outcomes.insert(outcomes.end(), more.begin(), more.end());
    };
    for (const std::string& path : savedFiles) {
        const size_t slash = path.rfind('/');
        // "/etc/lyr.conf" gives "/etc" and "lyr.conf"; "/lyr.conf" has its slash at 0 and gives
        // "/", since cutting there would leave an empty folder; a bare "lyr.conf" is looked for in
        // ".".
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        add(LyrLeftovers::removeFiles(
            folder, [&](const std::string& candidate) { return isTemporaryNameFor(name, candidate); }, self));
    }
    add(LyrLeftovers::removeFiles(MyDispatcher::temporaryFolder, isChildTemporaryName, self));
    for (const LyrLeftovers::Outcome& outcome : outcomes) std::cout << outcome.describe("middleware") << std::endl;
}

void installSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    // With SIGPIPE blocked, a write to a client that has left fails with EPIPE instead of ending
    // the daemon.
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

// The name stays in the address's own folder because a hard link cannot cross file systems.
std::string listeningSocketTemporaryName(const std::string& address) {
    return address + ".new";
}

int createListeningSocket(const std::string& address) {
    // The socket is made whole under a name beside its own, with its final
    // mode and group, and linked into place only then: a client that
    // connects as soon as the path exists is let in by what it finds. A
    // link never replaces what is at the address (a stale socket is gone
    // by now; a file of another kind is not the daemon's to remove).
    const std::string temporary = listeningSocketTemporaryName(address);
    sockaddr_un unixAddress;
    // Room is kept for the closing zero byte and the ".new" suffix. With the 108 bytes of sun_path
    // on Linux this is 108 - 1 - 4 = 103: an address of 103 bytes makes a temporary name of 107,
    // which still fits, and one of 104 is refused.
    const size_t longest = sizeof(unixAddress.sun_path) - 1 - (temporary.size() - address.size());
    if (address.size() > longest)
        throw std::runtime_error("UNIX-socket path is longer than " + std::to_string(longest) + " bytes: " + address);
    makeUnixAddress(temporary, unixAddress);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("Failed to open UNIX-socket to " + address);
    try {
        setNonBlockMode(fd, true);
        // A socket a killed run left under that name.
        struct stat old;
        // bind fails on a name that exists, so an old socket has to go first. lstat looks at the
        // name itself and does not take a link for the socket it points to.
        if (::lstat(temporary.c_str(), &old) == 0 && S_ISSOCK(old.st_mode)) ::unlink(temporary.c_str());
        {
            // Nobody can connect before the mode below is set.
            UmaskGuard privateMode(0077);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&unixAddress), sizeof(unixAddress)) != 0)
                throw std::runtime_error("Failed to bin unix socket to " + address);
        }
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        ::listen(fd, LISTEN_BACKLOG);
        const gid_t group = usersGroupId(0);
        // Comes before the chmod, while the mode is still 0700: the other order would open the
        // socket to the group it was created with. A failure is only logged and the start goes on.
        if (::chown(temporary.c_str(), 0, group) != 0)
            std::cout << "the middleware socket " << address << " could not be given the group "
                      << (group != 0 ? "\"vxusers\"" : "root") << " (gid " << group << "): " << std::strerror(errno)
                      << std::endl;
        // Both names lead to the same socket, so the mode must be right before the link makes it
        // visible. link fails if anything exists at the address, and the temporary name can go
        // afterwards without touching the new one.
        if (::chmod(temporary.c_str(), 0770) != 0 || ::link(temporary.c_str(), address.c_str()) != 0)
            throw std::runtime_error("Failed to put unix socket in place at " + address + ": " + std::strerror(errno));
        ::unlink(temporary.c_str());
    } catch (...) {
        ::unlink(temporary.c_str());
        ::close(fd);
        throw;
    }
    return fd;
}

int runMiddleware(int argc, char** argv) {
    // Before the dispatcher: loading the schedule reads the clock.
    installClockFromEnvironment();
    MyDispatcher::temporaryFolder = LyrSystem::systemPath("/tmp") + "/";
    MyDispatcher& dispatcher = MyDispatcher::instance();
    // First in the registry: its handlers see each event before the others.
    Statistics& statistics = Statistics::instance();
    checkProgramPaths();
    // A copy, so the path unlinked at the end is the one that was bound, whatever happens to the
    // configuration meanwhile.
    const std::string address = dispatcher.config.MiddlewareAddress;
    if (address.empty()) throw std::runtime_error("MiddlewareAddress is not set in [network] section");
    if (dispatcher.config.BasesPath.empty())
        throw std::runtime_error("BasesPath is not set in [path] section");
    // Must come before removeLeftovers: a live daemon's temporary files carry the same kind of
    // names and belong to the same user, so they would be taken for leftovers.
    if (isMiddlewareRunning(address)) throw std::runtime_error("another instance is running");
    removeLeftovers({dispatcher.config.path, schedulePath(), statistics.filePath()});
    registerMessageTable(dispatcher);
    dispatcher.scheduledExecutor = executeScheduledTask;

    Manager& manager = Manager::instance();
    const int fd = createListeningSocket(address);
    auto* listener = new MiddlewareListener(fd);
    try {
        manager.addListener(listener);
    } catch (...) {
        // Until addListener has returned, the listener is still this function's to delete.
        delete listener;
        throw;
    }
    manager.setCallback(&dispatcher);

    // Only the first argument is looked at, and argc is tested before argv[1] is read. Without
    // --nodaemon the process detaches here, before the signatures reader starts and the signal
    // setup is made.
    if (argc < 2 || std::string(argv[1]) != "--nodaemon") daemonize();
    dispatcher.loadBasesInfo();
    dispatcher.startSignaturesReader();
    installSignals();
    manager.run();

    std::cout << "normal exiting" << std::endl;
    // The loop has ended, so the writes still under way are finished here before the process
    // exits.
    dispatcher.finishStateWrites();
    statistics.finishWrites();
    ::unlink(address.c_str());
    dispatcher.removeTempFiles();
    std::cout << "exiting" << std::endl;
    return 0;
}
