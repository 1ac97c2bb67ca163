/*
 * Turns file opens, executions and closes after writing on a tmpfs of its own into file requests
 * on the device, and carries the answers back to the kernel. After start(), handleEvents() queues
 * a request for an event and, when an opener is blocked on it, keeps the event in m_Pending under
 * the request's id. settle() then releases openers by answer, by time-out or because no read-write
 * opener is left. Allowed files can be remembered through ignore marks in the kernel, which the
 * device has cleared through the onForget() listener.
 */
#include "fanotifybridge.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "control.h"

namespace lyrkit {

namespace {

const unsigned OP_OPEN = 0, OP_CLOSE = 1, OP_EXEC = 2;
// The base ids of the device's own requests stay below this one.
const unsigned FIRST_ID = 0x8000;

uint32_t parentOf(uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    uint32_t parent = 0;
    rest >> state >> parent;
    return parent;
}

uint32_t realUid(uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // The line lists several ids separated by tabs; stoul skips the leading tab and stops after
    // the first, which is the real one.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 4, "Uid:") == 0) return uint32_t(std::stoul(line.substr(4)));
    return 0;
}

bool sameContent(const struct stat& before, const struct stat& after) {
    // The change time is compared as well because a program can set the modification time back
    // after writing, but not the change time.
    return before.st_ino == after.st_ino && before.st_size == after.st_size &&
           before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
           before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

std::string pathOf(int fd) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

}  // namespace

FanotifyBridge::FanotifyBridge(DeviceFile& device, std::string folder, int timeoutSeconds)
    : m_Device(device), m_Folder(std::move(folder)), m_Timeout(timeoutSeconds) {
    m_Device.onForget([this] { forgetAll(); });
}

void FanotifyBridge::remember(const Pending& open) {
    const unsigned limit = m_Device.cacheSize();
    if (limit == 0) return;
    const auto key = std::make_pair(open.seen.st_dev, open.seen.st_ino);
    // A full set is emptied rather than trimmed: with a limit of 2, a third file clears both marks
    // and is then the only one remembered. A file already in the set, whose mark a write has
    // cleared, is marked again without counting twice.
    if (m_Remembered.count(key) == 0 && m_Remembered.size() >= limit) forgetAll();
    // The opener still waits, so its own writes come after the mark and
    // clear it; a write by someone else since the open was seen is caught by
    // comparing the file's times and size once the mark is there.
    if (::fanotify_mark(m_Fanotify, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, open.kind, open.fd, nullptr) != 0) return;
    m_Remembered.insert(key);
    struct stat now {};
    if (::fstat(open.fd, &now) != 0 || !sameContent(open.seen, now))
        (void)::fanotify_mark(m_Fanotify, FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, open.kind, open.fd, nullptr);
}

void FanotifyBridge::forgetAll() {
    if (m_Remembered.empty()) return;
    // Removes the marks on files only; the mark on the tree's mount stays.
    (void)::fanotify_mark(m_Fanotify, FAN_MARK_FLUSH, 0, AT_FDCWD, m_Folder.c_str());
    m_Device.record("forgotten " + std::to_string(m_Remembered.size()));
    m_Remembered.clear();
}

FanotifyBridge::~FanotifyBridge() {
    m_Device.onForget(nullptr);
    // Openers still blocked are let through while the fanotify descriptor is open, since the
    // responses are written to it. The listener goes first because it points to this object.
    for (auto& entry : m_Pending) respond(entry.second.fd, true);
    m_Pending.clear();
    if (m_Fanotify >= 0) ::close(m_Fanotify);
    if (m_Mounted) ::umount2(m_Folder.c_str(), MNT_DETACH);
}

bool FanotifyBridge::start(std::string& error) {
    // The content class is what permits permission events, and the non-blocking mode lets
    // handleEvents() read until nothing is left. After a failure further down, the destructor
    // undoes the steps already taken.
    m_Fanotify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
    if (m_Fanotify < 0) {
        error = std::string("fanotify permission events are not available: ") + std::strerror(errno);
        return false;
    }
    if (::mount("lyrkit_watch", m_Folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0777") != 0) {
        error = "cannot mount a tmpfs on " + m_Folder + ": " + std::strerror(errno);
        return false;
    }
    // Set before the mark is tried, so that the destructor unmounts the tmpfs even if marking
    // fails.
    m_Mounted = true;
    if (::fanotify_mark(m_Fanotify, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM | FAN_CLOSE_WRITE,
                        AT_FDCWD, m_Folder.c_str()) != 0) {
        error = "cannot mark " + m_Folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Holding an open by the monitor or its helpers could block the very process that must answer it.
// The walk goes up through the parents, so children of an opener are covered too. It stops at pid
// 1 or at the 0 that parentOf() gives for a process that is gone; the 0 of a missing read-write
// opener therefore never matches.
bool FanotifyBridge::exempt(uint32_t pid) {
    std::vector<uint32_t> openers = m_Device.registeredOpeners();
    openers.push_back(m_Device.readWriteOpener());
    openers.push_back(uint32_t(::getpid()));
    for (uint32_t at = pid; at > 1; at = parentOf(at))
        for (uint32_t opener : openers)
            if (at == opener) return true;
    // A registered server's process outlives the process that registered:
    // its acceptor and workers are reparented, but stay in its group.
    const std::set<uint32_t> groups = m_Device.registeredGroups();
    return !groups.empty() && groups.count(processGroupOf(pid)) != 0;
}

void FanotifyBridge::respond(int fd, bool allow) {
    // The kernel finds the waiting event by this descriptor number, so it is closed only after the
    // response is written.
    fanotify_response response{fd, allow ? uint32_t(FAN_ALLOW) : uint32_t(FAN_DENY)};
    (void)!::write(m_Fanotify, &response, sizeof response);
    ::close(fd);
}

unsigned FanotifyBridge::nextQueueId() {
    do {
        // Ids run from 0x8000 to 0xFFFF and then start over, which fits the message's 16-bit
        // field: 0x8005 is followed by 0x8006, 0xFFFF by 0x8000. Ids still pending are skipped, as
        // settle() matches answers by id alone.
        m_LastId = m_LastId < FIRST_ID || m_LastId >= 0xFFFF ? FIRST_ID : m_LastId + 1;
    } while (m_Pending.count(m_LastId) != 0);
    // A late answer to an earlier request with this id (one that timed out)
    // must not decide the new one.
    Answer stale{};
    while (m_Device.takeAnswer(m_LastId, stale)) {
    }
    return m_LastId;
}

bool FanotifyBridge::handleEvents() {
    bool queued = false;
    alignas(fanotify_event_metadata) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(m_Fanotify, buffer, sizeof buffer);
        if (n <= 0) break;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        ssize_t left = n;
        for (; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            // An event without a descriptor, such as a queue overflow, names no file and awaits no
            // response.
            if (event->fd < 0) continue;
            const bool permission = (event->mask & (FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM)) != 0;
            const uint32_t pid = uint32_t(event->pid);
            if (m_Device.readWriteOpener() == 0 || exempt(pid)) {
                if (permission) respond(event->fd, true);
                else ::close(event->fd);
                continue;
            }
            const std::string path = pathOf(event->fd);
            const unsigned id = nextQueueId();
            const unsigned op = !permission ? OP_CLOSE : (event->mask & FAN_OPEN_EXEC_PERM) ? OP_EXEC : OP_OPEN;
            m_Device.queue(fileRequestMessage(realUid(pid), pid, 0, op, id, path));
            m_Device.record("fanotify " + std::to_string(id) + " op=" + std::to_string(op) + " pid=" +
                            std::to_string(pid) + " " + path);
            queued = true;
            if (permission) {
                Pending& open = m_Pending[id];
                open = Pending{event->fd, path, std::chrono::steady_clock::now() + m_Timeout,
                               event->mask & (FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM), {}};
                // Without the file's state at the open there is nothing to compare later, and kind
                // 0 keeps settle() from remembering it.
                if (::fstat(event->fd, &open.seen) != 0) open.kind = 0;
            } else {
                ::close(event->fd);
            }
        }
    }
    return queued;
}

int FanotifyBridge::settle() {
    const bool held = m_Device.readWriteOpener() != 0;
    const auto now = std::chrono::steady_clock::now();
    int next = -1;
    for (auto it = m_Pending.begin(); it != m_Pending.end();) {
        Answer answer{};
        if (!held) {
            // With no monitor left to answer, waiting for the deadline would only stall the
            // opener.
            respond(it->second.fd, true);
        } else if (m_Device.takeAnswer(it->first, answer)) {
            // Only a plain allowance is remembered, never a denial or a
            // time-out.
            if (answer.value == 0 && it->second.kind != 0) remember(it->second);
            // Comes after remember(), which marks the file through this descriptor while the
            // opener is still held; respond() closes it and lets the opener go on. Only the value
            // 1 denies: a 2 would allow the open without remembering the file.
            respond(it->second.fd, answer.value != 1);
        } else if (now >= it->second.deadline) {
            m_Device.record("timeout " + std::to_string(it->first) + " " + it->second.path);
            respond(it->second.fd, true);
        } else {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(it->second.deadline - now).count() + 1;
            // Keeps the shortest time left, in milliseconds, as the caller's next wake-up; -1
            // means nothing is pending.
            if (next < 0 || wait < next) next = int(wait);
            ++it;
            continue;
        }
        it = m_Pending.erase(it);
    }
    return next;
}

}  // namespace lyrkit
