/*
 * Runs the monitor as a detached daemon and logs its events. daemonize() forks twice and leaves a
 * middle process reading a pipe, and onStarted() writes the daemon's pid into it before it lets
 * the handled signals in. From then on a signal marks its slot in g_pending, and onPollFd() has
 * handleSignals() turn the marks into a bases reload or a stop, with m_Config->reload telling
 * whether another pass is wanted. Overrides such as startScan() log a line and pass the call to
 * Monitor.
 */
#include "monitor/monitor_console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>

#include "device/modulemessage.h"
#include "module/pidfilelock.h"
#include "monitor/request_rules.h"

namespace {

const uint32_t LOG_ERROR = 0;
const uint32_t LOG_NOTICE = 3;
const uint32_t LOG_REPORT = 4;
const uint32_t LOG_TRACE = 9;
const unsigned HANDSHAKE_SECONDS = 10;

// The position here is the slot in g_pending, so SIGTERM is slot 2, and it is also the order in
// which handleSignals() acts. A further signal needs a larger g_pending, the bound of 4 raised in
// both loops and a case in the switch.
const int HANDLED[] = {SIGHUP, SIGALRM, SIGTERM, SIGUSR1};

Monitor_console* g_daemon = nullptr;
// True from onStarted() until stop() or the destructor; outside that span recorded signals are
// dropped and stop() does nothing.
bool g_running = false;
// Belongs to the process, not to an object, so a monitor built later in the same process does not
// detach again.
bool g_daemonized = false;
// One bit per handled signal, set by the handler, taken by the loop.
volatile sig_atomic_t g_pending[4] = {0, 0, 0, 0};

sigset_t handledSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : HANDLED) sigaddset(&set, signal);
    return set;
}

void ignore(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void noAction(int) {}

bool readAll(int fd, void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, static_cast<char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Joins the result name, a space and the names from the list that fits the status: status 1 gives
// "INFECTED Lyr.Test.EICAR". Without names the space stays, so status 7 gives "PROTECTED ".
std::string reportMessage(const ScanResult& result) {
    std::string message = std::string(MonitorRules::resultName(result.status)) + " ";
    const std::vector<std::string>* names = nullptr;
    switch (result.status) {
        case 1:
        case 3: names = &result.viruses; break;
        case 6: names = &result.suspicious; break;
        case 5: names = &result.warnings; break;
        case 2: names = &result.cured; break;
        default: break;
    }
    if (names != nullptr && !names->empty()) message += EngineClient::joinNames(*names);
    return message;
}

}  // namespace

Monitor_console::Monitor_console(const SmartPtr<MonitorConfig>& config, const SmartPtr<LyrLog>& log,
                                 const SmartPtr<EngineManagerHolder>& managerHolder,
                                 const SmartPtr<ModuleAdapterHolder>& adapterHolder)
    : Monitor(config, log, managerHolder, adapterHolder) {
    g_daemon = this;
}

Monitor_console::~Monitor_console() {
    reportStarted();
    // A signal that arrives during the tear-down must not reach this object.
    g_running = false;
    if (g_daemon == this) g_daemon = nullptr;
}

bool Monitor_console::daemonized() { return g_daemonized; }

// A blocked signal stays pending in the kernel and is delivered on unblocking; repeats of the same
// signal merge into one.
void Monitor_console::blockSignals(bool unblock) {
    sigset_t set = handledSet();
    sigprocmask(unblock ? SIG_UNBLOCK : SIG_BLOCK, &set, nullptr);
}

// Runs in signal context, where logging or taking a lock could deadlock, so it just stores a flag.
void Monitor_console::onSignal(int signal) {
    for (size_t i = 0; i < 4; ++i)
        if (HANDLED[i] == signal) g_pending[i] = 1;
}

void Monitor_console::trace(const char* format, ...) {
    if (m_Log->getLevel() < LOG_TRACE) return;
    va_list args;
    va_start(args, format);
    m_Log->vwrite(true, LOG_TRACE, format, args);
    va_end(args);
}

void Monitor_console::run() {
    blockSignals(false);
    Monitor::run();
}

// The calling process exits at once with 0, the middle one waits for the pid and exits, and the
// grandchild is the one that returns.
void Monitor_console::daemonize() {
    if (g_daemonized) return;
    if (pipe(m_StartPipe) != 0) throw MonitorError(0, "Cannot pipe()");
    // Both forks keep the pid file's lock for the daemon.
    pid_t pid = PidFileLock::forkKeepingLock();
    if (pid < 0) throw MonitorError(0, "Cannot fork()");
    if (pid > 0) _exit(0);
    // A new session drops the controlling terminal. The second fork then gives a process that is
    // no session leader, so opening a terminal cannot make it the controlling one.
    if (setsid() < 0) throw MonitorError(0, "Cannot setsid()");
    // With SIGPIPE ignored, writing the pid after the middle process has gone fails with an error
    // instead of killing the daemon.
    for (int signal : {SIGPIPE, SIGUSR2, SIGINT}) ignore(signal);
    pid = PidFileLock::forkKeepingLock();
    if (pid < 0) throw MonitorError(0, "Cannot fork()");
    if (pid > 0) {
        // The reader must drop its own write end, or it would never see end of file when the
        // daemon dies early.
        close(m_StartPipe[1]);
        m_StartPipe[1] = -1;
        pid_t daemon = 0;
        // A daemon killed before its handshake delivers less: still status 0.
        if (readAll(m_StartPipe[0], &daemon, sizeof daemon))
            trace("Lyrmonitor daemon is started with pid=%d", int(daemon));
        close(m_StartPipe[0]);
        _exit(0);
    }
    close(m_StartPipe[0]);
    m_StartPipe[0] = -1;
    int null = open("/dev/null", O_RDWR);
    // If descriptor 0 was closed, open() returns 0: the loop copies it to 1 and 2, and it stays
    // open as it is not above 2.
    for (int fd = 0; fd < 3; ++fd)
        if (null >= 0 && null != fd) dup2(null, fd);
    if (null > 2) close(null);
    if (chdir("/") != 0) {
        // The daemon runs on from where it was.
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : HANDLED) sigaction(signal, &action, nullptr);
    ignore(SIGCHLD);
    g_daemonized = true;
}

void Monitor_console::reportStarted() {
    if (m_StartPipe[1] == -1 || !g_daemonized) return;
    struct sigaction quiet {}, previous {};
    quiet.sa_handler = noAction;
    sigemptyset(&quiet.sa_mask);
    // SIGALRM is borrowed to limit the write to ten seconds. sa_flags is 0, so the alarm makes a
    // blocked write() return with EINTR instead of restarting it.
    sigaction(SIGALRM, &quiet, &previous);
    sigset_t alarmOnly, oldMask;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarmOnly, &oldMask);
    alarm(HANDSHAKE_SECONDS);
    pid_t self = getpid();
    ssize_t written = write(m_StartPipe[1], &self, sizeof self);
    (void)written;
    close(m_StartPipe[1]);
    m_StartPipe[1] = -1;
    // The alarm is cancelled before the previous handler comes back, or a late one would be
    // recorded as an I/O timeout and restart the monitor.
    alarm(0);
    sigaction(SIGALRM, &previous, nullptr);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
}

void Monitor_console::onStarted(const LyrEngine_Manager::BasesInfo& bases) {
    const char* set = m_Config->useavbasesset == LyrMonitor::BASES_EXTENDED ? "extended" : "standard";
    m_Log->write(true, LOG_NOTICE,
                 "Lyrmonitor is started pid=%d, %d records loaded, the latest update %02d-%02d-%04d, \t\t\tusing %s "
                 "bases set",
                 int(getpid()), int(bases.recordsCount), int(bases.day), int(bases.month), int(bases.year), set);
    reportStarted();
    // Signals held back during the start arrive at the unblock below; handleSignals() would drop
    // them if this were still false.
    g_running = true;
    blockSignals(true);
}

void Monitor_console::handleSignals() {
    for (size_t i = 0; i < 4; ++i) {
        if (!g_pending[i]) continue;
        // Cleared before acting, so the same signal arriving during the action marks the slot
        // again and is not lost.
        g_pending[i] = 0;
        if (!g_running || g_daemon != this) continue;
        switch (HANDLED[i]) {
            case SIGUSR1:
                reloadBases();
                break;
            case SIGTERM:
                // The flag outlives the stop and is read after run() returns: false means
                // finished, true asks for another pass.
                m_Config->reload = false;
                stop();
                break;
            case SIGHUP:
                m_Log->write(true, LOG_NOTICE, "Reloading lyrmonitor");
                m_Config->reload = true;
                stop();
                break;
            case SIGALRM:
                m_Log->write(true, LOG_ERROR, "I/O operation timeout, reloading lyrmonitor");
                m_Config->reload = true;
                stop();
                break;
        }
    }
}

void Monitor_console::onPollFd() {
    handleSignals();
    Monitor::onPollFd();
}

void Monitor_console::stop() {
    if (!g_running) return;
    // Signals sent after the block below wait in the kernel until a later monitor in this process
    // has started.
    Monitor::stop();
    g_running = false;
    blockSignals(false);
}

void Monitor_console::reloadBases() {
    // A request that comes while a reload is still pending is dropped without a log line.
    if (reloadPending()) return;
    m_Log->write(true, LOG_NOTICE, "Reloading of antivirus databases has been started");
    Monitor::reloadBases();
}

void Monitor_console::startScan(const std::string& path, uint16_t& scanId, int32_t& started) {
    trace("AV scanning of file=%s has been started", path.c_str());
    Monitor::startScan(path, scanId, started);
}

void Monitor_console::cancelScan(const std::string& path, uint16_t scanId) {
    trace("AV scanning of file=%s has been canceled", path.c_str());
    Monitor::cancelScan(path, scanId);
}

void Monitor_console::makeAction(const std::string& path, const ScanResult& result) {
    trace("Making action for file=%s has been started", path.c_str());
    Monitor::makeAction(path, result);
}

void Monitor_console::reportScanResult(const std::string& path, const FileRequest& request, const ScanResult& result) {
    Monitor::reportScanResult(path, request, result);
    if (!m_Config->showok && result.status == 0) return;
    m_Log->write(true, LOG_REPORT, "pid=%d uid=%d %s\t%s\t%s", int(request.pid), int(request.uid), path.c_str(),
                 opName(request.op), reportMessage(result).c_str());
}

void Monitor_console::onNewFileRequest(uint32_t uid, uint32_t pid, uint16_t queueId, const std::string& path,
                                       uint8_t op) {
    trace("New file request: uid=%d pid=%d queue_id=%d file=%s op=%s", int(uid), int(pid), int(queueId),
          path.c_str(), opName(op));
    Monitor::onNewFileRequest(uid, pid, queueId, path, op);
}

void Monitor_console::onCheckSignRequest(uint16_t queueId, const std::string& path) {
    trace("New check sign request: queue_id=%d file=%s", int(queueId), path.c_str());
    Monitor::onCheckSignRequest(queueId, path);
}

void Monitor_console::onCheckSignDone(const std::string& path, bool good, bool failed) {
    trace("Check sign has been finished, file=%s is %s", path.c_str(), good ? "signed" : "not signed");
    Monitor::onCheckSignDone(path, good, failed);
}

void Monitor_console::onActionDone(const std::string& path, const ScanResultWire* result, bool failed) {
    if (failed)
        trace("Action for file=%s has been canceled", path.c_str());
    else
        trace("Action has been done for file=%s", path.c_str());
    Monitor::onActionDone(path, result, failed);
}

// Adjusts the status on a copy before the base sees it. Code 10 is named ERROR and has the key
// onerror. Code 4 has neither a name nor a key in MonitorRules, so it becomes 3, which gives
// CUREFAILED and oninfected.
void Monitor_console::onScanDone(const std::string& path, uint16_t scanId, const ScanResult& result, bool cancelled) {
    ScanResult rewritten = result;
    if (cancelled) {
        rewritten.status = 10;
        m_Log->write(true, LOG_NOTICE, "Antivirus engine died when checking %s", path.c_str());
    } else if (result.status == 4) {
        m_Log->write(true, LOG_NOTICE, "File %s I/O error", path.c_str());
        rewritten.status = 3;
    }
    Monitor::onScanDone(path, scanId, rewritten, cancelled);
}

void Monitor_console::onBasesReloaded() { m_Log->write(true, LOG_NOTICE, "Antiviral bases were reloaded"); }
