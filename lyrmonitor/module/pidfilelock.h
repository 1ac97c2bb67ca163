// The monitor's pid file and the lock on it that keeps a second daemon out.
//
// The lock belongs to the open file, not to a process: a daemon that detaches
// keeps it (forkKeepingLock), while every other child forked later drops its
// copy of the descriptor at once, so a daemon that dies frees the lock even
// when its scan or actions servers still run.
#ifndef LYRMONITOR_MODULE_PIDFILELOCK_H
#define LYRMONITOR_MODULE_PIDFILELOCK_H

#include <sys/types.h>

#include <string>

class PidFileLock {
public:
    // How long a start waits for the lock; tests shorten it.
    static int& waitSeconds();
    // What runs between the release and the retake at the end (a 100 ns
    // pause); a test puts its own wait there to let another process in.
    using Pause = void (*)();
    static Pause& retakePause();

    explicit PidFileLock(std::string path);
    ~PidFileLock();

    PidFileLock(const PidFileLock&) = delete;
    PidFileLock& operator=(const PidFileLock&) = delete;

    // Opens (creates, mode 0640) the pid file, never through a symbolic link;
    // throws MonitorError.
    void open();
    // Waits for the exclusive lock, at most waitSeconds(); the caller's SIGALRM
    // action and signal mask are restored. A file that its holder removed
    // while this process waited is no guard: the lock is then taken on the
    // file at the path. Throws MonitorError.
    void lock();
    // Truncates the file and writes the process id, without a newline.
    void writePid();
    // Releases the lock and tries to take it again at once: when it is taken
    // the file is removed. The descriptor is closed either way. True when the
    // file was removed.
    bool releaseAndRemove();
    // For a start that failed before it wrote its pid: removes the file while
    // the lock is still held, when the path still names the locked file, and
    // closes it. Does nothing to a file this process has not locked.
    void discard();

    bool isOpen() const { return m_Fd >= 0; }
    const std::string& path() const { return m_Path; }

    // fork() whose child keeps the pid file's descriptor (and so the lock).
    static pid_t forkKeepingLock();

private:
    static void dropInChild();
    void closeFd();
    bool openFd();
    // Whether the path still names the open file (not removed or replaced).
    bool namesOpenFile() const;
    // Removes the file under the held lock when the path still names it.
    bool removeLockedFile();

    std::string m_Path;
    int m_Fd = -1;
    bool m_Locked = false;
};

#endif
