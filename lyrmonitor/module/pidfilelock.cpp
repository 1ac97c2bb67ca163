/*
 * Keeps a second daemon out with an flock on the pid file. open gives the descriptor, lock waits
 * under an alarm until it holds the file that the path names, writePid fills that file, and
 * releaseAndRemove or discard ends the hold. openFd and closeFd keep the file-level pointers in
 * step with the descriptor, and the fork handler uses them to close a child's copy.
 */
#include "module/pidfilelock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "common/monitorerror.h"

namespace {

// The process's one pid file; forked children drop its descriptor unless the
// fork hands the lock over.
PidFileLock* g_Active = nullptr;
int* g_ActiveFd = nullptr;
// True just during the fork in forkKeepingLock; the child's handler sees it and leaves the
// descriptor open.
bool g_Keeping = false;

void ignoreAlarm(int) {}

}  // namespace

int& PidFileLock::waitSeconds() {
    static int seconds = 10;
    return seconds;
}

PidFileLock::Pause& PidFileLock::retakePause() {
    static Pause pause = [] {
        const timespec moment{0, 100};
        ::nanosleep(&moment, nullptr);
    };
    return pause;
}

PidFileLock::PidFileLock(std::string path) : m_Path(std::move(path)) {
    static const bool registered = pthread_atfork(nullptr, nullptr, &PidFileLock::dropInChild) == 0;
    (void)registered;
}

PidFileLock::~PidFileLock() { closeFd(); }

void PidFileLock::dropInChild() {
    if (g_ActiveFd != nullptr && !g_Keeping) {
        ::close(*g_ActiveFd);
        *g_ActiveFd = -1;
        g_Active = nullptr;
        g_ActiveFd = nullptr;
    }
}

pid_t PidFileLock::forkKeepingLock() {
    g_Keeping = true;
    const pid_t child = ::fork();
    // Runs in parent and child alike, so children the detached daemon forks later drop their
    // copies.
    g_Keeping = false;
    return child;
}

void PidFileLock::closeFd() {
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
    m_Locked = false;
    if (g_Active == this) {
        g_Active = nullptr;
        g_ActiveFd = nullptr;
    }
}

bool PidFileLock::openFd() {
    closeFd();
    m_Fd = ::open(m_Path.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (m_Fd < 0) return false;
    g_Active = this;
    // Points at the member, so dropInChild also sets m_Fd to -1 and the child's destructor closes
    // nothing.
    g_ActiveFd = &m_Fd;
    return true;
}

void PidFileLock::open() {
    if (!openFd())
        throw MonitorError(MonitorError::GENERAL,
                           "Cannot create pid file: " + m_Path + ": " + std::strerror(errno));
}

bool PidFileLock::namesOpenFile() const {
    // Compares device and inode; lstat keeps a symbolic link to the same file from counting as a
    // match.
    struct stat opened {}, named {};
    return m_Fd >= 0 && ::fstat(m_Fd, &opened) == 0 && ::lstat(m_Path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool PidFileLock::removeLockedFile() {
    return namesOpenFile() && ::unlink(m_Path.c_str()) == 0;
}

void PidFileLock::lock() {
    struct sigaction quiet {};
    quiet.sa_handler = ignoreAlarm;  // no SA_RESTART: the alarm ends the wait
    sigemptyset(&quiet.sa_mask);
    struct sigaction savedAction {};
    ::sigaction(SIGALRM, &quiet, &savedAction);
    // A caller that blocks SIGALRM would otherwise wait in flock without a limit.
    sigset_t alarmOnly, savedMask;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    ::sigprocmask(SIG_UNBLOCK, &alarmOnly, &savedMask);
    ::alarm(unsigned(waitSeconds()));
    bool reopened = true;
    while (m_Fd >= 0 && ::flock(m_Fd, LOCK_EX) == 0) {
        if (namesOpenFile()) {
            m_Locked = true;
            break;
        }
        // The holder removed the file while this process waited. The wait
        // on the new file gets what is left of the time limit.
        const unsigned left = ::alarm(0);
        // With a limit of 10 seconds and a file removed after 3, about 7 go to the next wait. Zero
        // left must end it here, since alarm(0) sets no limit.
        if (left == 0 && waitSeconds() > 0) break;
        reopened = openFd();
        if (!reopened) break;
        ::alarm(left);
    }
    // The calls below may change errno.
    const int openError = errno;
    ::alarm(0);
    ::sigprocmask(SIG_SETMASK, &savedMask, nullptr);
    ::sigaction(SIGALRM, &savedAction, nullptr);
    if (!reopened)
        throw MonitorError(MonitorError::GENERAL,
                           "Cannot create pid file: " + m_Path + ": " + std::strerror(openError));
    if (!m_Locked)
        throw MonitorError(MonitorError::GENERAL,
                           "Cannot lock pid file: " + m_Path + " : Probably lyrmonitor is already started");
}

void PidFileLock::writePid() {
    if (m_Fd < 0) return;
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(m_Fd, 0) != 0 || ::lseek(m_Fd, 0, SEEK_SET) != 0) return;
    (void)!::write(m_Fd, pid.data(), pid.size());
}

bool PidFileLock::releaseAndRemove() {
    if (m_Fd < 0) return false;
    ::flock(m_Fd, LOCK_UN);
    retakePause()();
    // Fails when a waiter got the lock during the pause; the file then belongs to that process and
    // stays.
    const bool taken = ::flock(m_Fd, LOCK_EX | LOCK_NB) == 0;
    const bool removed = taken && removeLockedFile();
    closeFd();
    return removed;
}

void PidFileLock::discard() {
    if (!m_Locked) return;
    // Unlinking must precede the close, which frees the lock: otherwise another start could lock
    // the file and then lose it.
    removeLockedFile();
    closeFd();
}
