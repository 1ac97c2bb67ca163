/*
 * Runs the process that carries out the configured action for a verdict and answers signature
 * checks. start binds a unix socket and registers the handlers, and onChildStart then prepares the
 * forked process. A request enters through a static handler, which finds the object through
 * g_current; performAction opens the file, picks the setting for the verdict class and lets
 * matchAction choose the operation. Outcomes go to the log through notify or the error branch, not
 * back to the caller. The configuration and log are held by pointer and must outlive the server.
 */
#include "enginehost/actions/server/actions_server.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "sign/sign.h"
#include "sysroot/systempaths.h"

namespace {

const uint32_t LOG_ERROR = 1;
const uint32_t LOG_INFO = 3;

// Tells the module that this process and its children are not to be held
// for an on-access verdict.
const unsigned long REGISTER_EXCLUDED = _IO('K', 0x11);

// The handlers and the exit hook are plain functions without a context argument, so this is their
// only way to the object.
Actions_Server* g_current = nullptr;
// Set in onChildStart. onChildExit compares it with getpid, because forked children inherit the
// exit hook too.
pid_t g_serverPid = 0;

struct Selection {
    const char* names;
    int flags;
    const char* key;
};

// Object flags of the verdict classes, as the actions read them.
enum : int {
    OBJECT_INFECTED = 0x4,
    OBJECT_CURED = 0x10,
    OBJECT_WARNING = 0x40,
    OBJECT_SUSPICIOUS = 0x80,
    OBJECT_PROTECTED = 0x100,
    OBJECT_CORRUPTED = 0x200,
    OBJECT_ERROR = 0x800,
};

// Names, object flags and action key by verdict class; false for the
// classes that are never acted on (clean, cure I/O error, no verdict).
bool select(const ScanResultWire& r, Selection* out) {
    switch (r.status) {
        case 1: *out = {r.viruses, OBJECT_INFECTED, "oninfected"}; return true;
        // A cured file takes its names from another field of the result than an infected one.
        case 2: *out = {r.cured, OBJECT_CURED, "oncured"}; return true;
        // Class 3 shares names, flag and key with class 1, so one setting governs both.
        case 3: *out = {r.viruses, OBJECT_INFECTED, "oninfected"}; return true;
        case 5: *out = {r.warnings, OBJECT_WARNING, "onwarning"}; return true;
        case 6: *out = {r.suspicious, OBJECT_SUSPICIOUS, "onsuspicion"}; return true;
        // Here and in the next two classes there is no name to report; performAction turns the
        // null into an empty string.
        case 7: *out = {nullptr, OBJECT_PROTECTED, "onprotected"}; return true;
        case 8: *out = {nullptr, OBJECT_CORRUPTED, "oncorrupted"}; return true;
        case 10: *out = {nullptr, OBJECT_ERROR, "onerror"}; return true;
        default: return false;
    }
}

bool sameWord(const std::string& word, const char* name) { return strcasecmp(word.c_str(), name) == 0; }

}  // namespace

Actions_Object_impl::Actions_Object_impl(const LyrMonitor::ActionsView& config, LyrLog& log)
    : m_Config(config), m_Log(log) {
    // The base class takes its backup folder from this field, so it must be set before the first
    // action.
    backupFolder = config.backupPath();
}

void Actions_Object_impl::notify(const ActionNotice& notice) {
    switch (notice.kind) {
        case ActionNotice::MOVED:
            m_Log.write(true, LOG_INFO, "file %s was moved to %s", notice.path.c_str(), notice.target.c_str());
            break;
        case ActionNotice::EXECUTED:
            m_Log.write(true, LOG_INFO, "the folowing code '%s' was executed", notice.command.c_str());
            break;
        case ActionNotice::REMOVED:
            m_Log.write(true, LOG_INFO, "file %s was removed", notice.path.c_str());
            break;
        default:
            break;
    }
}

Actions_Server::Actions_Server() { g_current = this; }

Actions_Server::~Actions_Server() {
    delete m_Actions;
    // A server created later may already have taken this place and must keep it.
    if (g_current == this) g_current = nullptr;
}

Actions_Server* Actions_Server::current() { return g_current; }

bool Actions_Server::start(const LyrMonitor::ActionsView& config, LyrLog& log, const std::string& socketPath) {
    m_Config = &config;
    m_Log = &log;
    m_SocketPath = socketPath;
    // A repeated start replaces the actions object, since it holds references to the earlier
    // configuration and log.
    delete m_Actions;
    m_Actions = new Actions_Object_impl(config, log);
    if (RPC_NewInstance(&m_Instance) != RPC_OK) return false;
    if (RPC_BindInstance(m_Instance, RPC_TRANSPORT_UNIX, 0, m_SocketPath.c_str()) != RPC_OK) {
        // After a failed bind the instance is given up at once and the pointer cleared, so that
        // nothing uses it later.
        RPC_DestroyInstance(m_Instance, 1);
        m_Instance = nullptr;
        return false;
    }
    // The stop handle starts as null, and shutdownHook takes null to mean that nothing is running.
    m_Table = ActionsServerTable{nullptr, handleMakeAction, handleCheckSign};
    RpcServerRegistration registration{m_Instance, 1};
    return Actions_RegisterServer(&registration, &m_Table, onChildStart) == RPC_OK;
}

void Actions_Server::shutdownHook() {
    if (m_Table.stopHandle == nullptr) return;
    m_Table.stopHandle->stop();
    m_Table.stopHandle = nullptr;
    m_Instance = nullptr;
    // Reached only by the call that stopped the server, so a file later created under the same
    // name survives a second call.
    unlink(m_SocketPath.c_str());
}

void Actions_Server::performAction(const char* path, const ScanResultWire& result) {
    // Set for every request, so a log file deleted in the meantime is created again.
    m_Log->reopenFile = 1;
    // The file is examined once, reached without following any link; every
    // action then acts only on that very file.
    ActionFiles::CheckedFile file;
    if (path == nullptr || !file.open(path)) {
        m_Log->write(true, LOG_ERROR, "Cannot perform action on file=%s : %s", path ? path : "", strerror(errno));
        return;
    }
    Selection selection{};
    if (!select(result, &selection)) return;
    FileVerdict verdict;
    // The request carries one result for the whole file, so the verdict has a single object, named
    // by the path itself.
    verdict.objects.push_back(ObjectVerdict{path, selection.names ? selection.names : "", selection.flags});
    // Binds the action to the file opened above. An Error is caught below, so the reset at the end
    // is reached after a failed action too.
    m_Actions->examined = file.identity();
    try {
        matchAction(path, verdict, m_Config->actionSetting(selection.key));
    } catch (const LyrActions::Error& error) {
        m_Log->write(true, LOG_ERROR, "Making action error: %d :%s", error.kind, error.detail.c_str());
    }
    m_Actions->examined = ActionFiles::FileIdentity();
}

void Actions_Server::matchAction(const char* path, const FileVerdict& verdict,
                                 const LyrMonitor::ActionSetting& pair) {
    // No action configured for this class: nothing is done and nothing logged.
    if (pair.action.empty()) return;
    const std::string backup = m_Config->backupPath();
    // Keeps the server from acting on its own backup copies.
    if (!backup.empty() && std::strncmp(path, backup.c_str(), backup.size()) == 0) return;
    const std::string& argument = pair.argument;
    if (sameWord(pair.action, "Move") || sameWord(pair.action, "MovePath")) {
        // Looks for the folder text anywhere in the path, so a file already moved there is not
        // moved again. An empty argument is found in every path, so a move without a folder does
        // nothing.
        if (std::strstr(path, argument.c_str()) != nullptr) return;
        m_Actions->move(path, argument, sameWord(pair.action, "MovePath"));
    } else if (sameWord(pair.action, "Remove")) {
        m_Actions->remove(path);
    } else if (sameWord(pair.action, "Exec")) {
        m_Actions->runCommand(argument, path, verdict, std::string());
    } else {
        m_Log->write(true, LOG_ERROR, "Error: invalid action %s", pair.action.c_str());
    }
}

bool Actions_Server::checkSign(const char* path) const {
    return path != nullptr && Sign_check_file_code(path) == 0;
}

void Actions_Server::handleMakeAction(const char* path, const ScanResultWire* result, int16_t*) {
    if (g_current != nullptr) g_current->performAction(path, *result);
}

void Actions_Server::handleCheckSign(const char* path, int16_t* good, int16_t*) {
    if (g_current != nullptr) *good = g_current->checkSign(path) ? 1 : 0;
}

void Actions_Server::onChildStart() {
    // The flags stay zero, without SA_RESTART, so a blocking call that can be interrupted returns
    // with EINTR when one of these signals comes.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(RPC_CancelSignal(), &action, nullptr);
    sigaction(RPC_StopSignal(), &action, nullptr);
    int fd = open(LyrSystem::systemPath(LyrSystem::MONITOR_DEVICE).c_str(), O_RDONLY | O_CLOEXEC);
    // Without the device the server runs on unregistered.
    if (fd >= 0) {
        (void)ioctl(fd, REGISTER_EXCLUDED);
        close(fd);
    }
    // The library closes every descriptor it does not own next; the log
    // opens its file again for the first line of a request.
    if (g_current != nullptr && g_current->m_Log != nullptr) g_current->m_Log->closeFile();
    g_serverPid = getpid();
    atexit(onChildExit);
}

void Actions_Server::onSignal(int signal) {
    // The interrupted code may be about to read errno, so the handler puts it back.
    int saved = errno;
    RPC_EnterCritical();
    // Only the stop signal asks for the end; the cancel signal does nothing beyond the
    // interruption itself.
    if (signal == RPC_StopSignal()) RPC_RequestStop();
    RPC_LeaveCritical();
    errno = saved;
}

void Actions_Server::onChildExit() {
    // A child forked from the server that exits normally runs this hook as well and must leave the
    // instance alone.
    if (getpid() != g_serverPid || g_current == nullptr) return;
    RPC_DestroyInstance(g_current->m_Instance, 0);
    g_current->m_Instance = nullptr;
    // The destructor also clears g_current, so a handler called after this finds no server.
    delete g_current;
}
