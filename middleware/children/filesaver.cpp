/*
 * Saves a text by writing it piece by piece to a temporary file and renaming that over the target.
 * The constructor creates the file, events and onWrite feed it from a poll loop (writeNow does so
 * in one go), and finish, reached at the latest from the destructor, commits or unlinks it.
 * Sequence numbers taken at construction, and a map of committed saves that the savers share,
 * settle which of several overlapping saves of one target stays.
 */
#include "filesaver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <random>

#include "leftovers/leftovers.h"
#include "manager.h"
#include "mydispatcher.h"

namespace {

const int CREATE_ATTEMPTS = 100;

std::mt19937& generator() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

// The newest save committed per target: an older save that finishes later
// must not put its text back.
std::map<std::string, uint64_t>& committedSaves() {
    static std::map<std::string, uint64_t> saves;
    return saves;
}

// The first number is 1, above the 0 the map gives a target that has no committed save yet.
uint64_t nextSequence() {
    static uint64_t sequence = 0;
    return ++sequence;
}

}  // namespace

std::string temporaryNameFor(const std::string& target) {
    std::uniform_int_distribution<int> number(0, 0x7FFFFFFF);
    return target + ".tmp" + std::to_string(number(generator()));
}

bool isTemporaryNameFor(const std::string& targetName, const std::string& name) {
    // The largest number drawn, 2147483647, has ten digits.
    return LyrLeftovers::followedBy(name, targetName + ".tmp", LyrLeftovers::DIGITS, 1, 10);
}

StringToFileSaver::StringToFileSaver(const std::string& target, const std::string& temporary,
                                     const std::string& text)
    : target(target), temporary(temporary), text(text), m_Sequence(nextSequence()) {
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        descriptor = ::open(this->temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            m_Created = true;
            return;
        }
        // O_EXCL turns a taken name into EEXIST, the one error for which another name is drawn;
        // any other ends the attempts.
        if (errno != EEXIST) break;
        this->temporary = temporaryNameFor(target);
    }
    fail("cannot create " + this->temporary + ": " + std::strerror(errno));
}

StringToFileSaver::~StringToFileSaver() {
    finish();
}

void StringToFileSaver::fail(const std::string& what) {
    failed = true;
    if (m_Failure.empty()) m_Failure = what;
}

void StringToFileSaver::finish() {
    if (!m_Created) return;
    // Cleared first so that a second call does nothing: GlobalCfgWriter's destructor calls finish,
    // and the base destructor calls it again.
    m_Created = false;
    if (!failed && written < text.size()) fail("written only in part");
    if (failed || !commit()) ::unlink(temporary.c_str());
}

int StringToFileSaver::events() {
    // An empty text gives -1 at once (0 >= 0), and finish then commits an empty file.
    return (failed || written >= text.size()) ? -1 : POLLOUT;
}

void StringToFileSaver::onWrite() {
    if (written >= text.size()) return;
    const ssize_t n = ::write(descriptor, text.data() + written, text.size() - written);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) fail(std::string("write failed: ") + std::strerror(errno));
        return;
    }
    written += static_cast<size_t>(n);
}

void StringToFileSaver::writeNow() {
    while (events() != -1) {
        const size_t before = written;
        onWrite();
        // EAGAIN and EINTR leave written as it was without setting failed, so without this the
        // loop could spin.
        if (written == before && !failed) fail("a write made no progress");
    }
}

bool StringToFileSaver::commit() {
    uint64_t& newest = committedSaves()[target];
    // With saves 4 and 5 of one target, if 5 is committed first, newest is 5; save 4 then stops
    // here and finish unlinks its temporary file.
    if (newest > m_Sequence) return false;  // a newer text is in place: nothing failed
    if (::fsync(descriptor) != 0) {
        fail(std::string("fsync failed: ") + std::strerror(errno));
        return false;
    }
    struct stat old;
    // lstat does not follow a link, so a link at the target passes on neither owner nor mode. The
    // mask below turns 0664 into 0644 and leaves 0600 as it is.
    if (keepTargetOwner && ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // As the old file had them, but never writable by group or others
        // (nor executable): root obeys only files root alone can change. A
        // plain user may not give them all.
        (void)!::fchown(descriptor, old.st_uid, old.st_gid);
        (void)!::fchmod(descriptor, old.st_mode & 0644);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        fail("cannot put it in place: " + std::string(std::strerror(errno)));
        return false;
    }
    // Recorded only after the rename, so a newer save that failed does not hold back an older one.
    newest = m_Sequence;
    return true;
}

void SaveRetry::finished(const std::string& path, const std::string& failure, time_t now) {
    if (failure.empty()) {
        if (!m_Failure.empty()) std::cout << m_What << " " << path << " saved again" << std::endl;
        // Forgetting the reason lets the same failure be logged again if it returns after a save
        // that worked.
        m_Failure.clear();
        return;
    }
    m_Unsaved = true;
    m_FailedAt = now;
    if (failure == m_Failure) return;
    m_Failure = failure;
    std::cout << m_What << " " << path << " not saved: " << failure
              << "; kept in memory and saved again at the next change or heartbeat" << std::endl;
}

GlobalCfgWriter::GlobalCfgWriter(const std::string& text, bool monitorActive)
    : StringToFileSaver(MyDispatcher::instance().config.path,
                        temporaryNameFor(MyDispatcher::instance().config.path), text),
      m_Active(monitorActive) {}

GlobalCfgWriter::~GlobalCfgWriter() {
    // Called here and not left to the base destructor, which runs later, so that the new file is
    // in place before the script is run.
    finish();
    try {
        MyDispatcher::instance().runMonitorScript(m_Active ? MyDispatcher::SCRIPT_RESTART
                                                           : MyDispatcher::SCRIPT_STOP);
    } catch (const std::exception&) {
        // A failed fork leaves the monitor as it was; a destructor cannot report it.
    }
}

void saveStringToFile(const std::string& target, const std::string& text) {
    try {
        std::unique_ptr<StringToFileSaver> saver(
            new StringToFileSaver(target, temporaryNameFor(target), text));
        Manager::instance().addSocket(saver.get());
        // Given up only once addSocket has returned; if it throws, the unique_ptr still deletes
        // the saver.
        saver.release();
    } catch (...) {
    }
}
