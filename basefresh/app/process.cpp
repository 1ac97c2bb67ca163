/*
 * Provides the run's contact with the operating system: child processes, temporary files, the pid
 * file and a log file probe. runCommand writes its text to a temporary script and, like
 * runProgram, goes through runChild, which publishes the child's pid so that killChildCommand can
 * signal it. The pid file works through an fcntl lock on one shared descriptor: checkPidFile
 * probes it, writePidFile takes it and removePidFile gives it back, in that order.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/textutils.h"
#include "frontend/updaterconfiguration.h"
#include "options.h"
#include "report.h"

namespace VXUPD {

namespace {

// Written by the main flow, read by the termination handler.
volatile sig_atomic_t g_CommandChildPid = -1;
// Stays open from writePidFile to removePidFile, because closing the file drops the lock; -1 while
// no pid file is held.
int g_PidFileDescriptor = -1;
bool g_TempDirectoryKnown = false;
std::string g_TempDirectory;

std::string pidFilePath() { return updaterConfiguration.pidFile; }

// The file is opened without O_TRUNC, since it may belong to another run whose pid must stay
// readable until the lock is won. O_CLOEXEC keeps the descriptor out of started commands.
int openPidFile(const std::string& path) {
    // Never through a link: root would write its pid wherever the link points.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
}

void closePidFile() {
    if (g_PidFileDescriptor >= 0) ::close(g_PidFileDescriptor);
    g_PidFileDescriptor = -1;
}

// Start 0 with length 0 covers the whole file, however long it grows. F_SETLK does not wait: it
// fails at once when another process holds the lock.
bool fcntlLock(int descriptor, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(descriptor, F_SETLK, &lock) == 0;
}

// Forks and runs what start does in the child; waits for it with the
// termination handler able to reach it. -1 when no child ran.
template <typename Start>
int runChild(Start start, int& status, const char* shown, bool verbose) {
    // Text this run has already printed must reach the console before the command's own output.
    consoleClearProgress();
    std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction savedChild {};
    struct sigaction defaultAction {};
    // If SIGCHLD were ignored, the system would discard the child's status and waitpid would fail
    // with ECHILD. The caller's setting is put back on the way out.
    defaultAction.sa_handler = SIG_DFL;
    ::sigemptyset(&defaultAction.sa_mask);
    ::sigaction(SIGCHLD, &defaultAction, &savedChild);

    const pid_t child = ::fork();
    if (child < 0) {
        g_CommandChildPid = -1;
        ::sigaction(SIGCHLD, &savedChild, nullptr);
        return -1;
    }
    if (child == 0) {
        // The command gets the ordinary dispositions, not this program's.
        for (int number : {SIGHUP, SIGALRM, SIGPIPE, SIGUSR2, SIGTERM, SIGINT}) ::signal(number, SIG_DFL);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            if (outputMode != OUTPUT_NORMAL) {
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            // open takes the lowest free number, so null may itself be 0, 1 or 2 if that stream
            // was closed. Closing it then would undo the redirection.
            if (null > 2) ::close(null);
        }
        // Returns only when exec failed; the 127 that follows tells the parent that nothing ran.
        start();
        ::_exit(127);  // never the parent's exit handlers: they belong to the run
    }
    g_CommandChildPid = child;
    int waitStatus = 0;
    pid_t got;
    do {
        got = ::waitpid(child, &waitStatus, 0);
    } while (got < 0 && errno == EINTR);
    // Cleared after the child is reaped, as the system may give its number to another process.
    g_CommandChildPid = -1;
    ::sigaction(SIGCHLD, &savedChild, nullptr);
    // The caller's status is written only on the path that returns 0.
    if (got < 0) return -1;
    if (WIFEXITED(waitStatus)) {
        // A shell also ends with 127 when it can't find a command, so that counts as not run as
        // well.
        if (WEXITSTATUS(waitStatus) == 127) return -1;
        status = waitStatus;
        return 0;
    }
    if (verbose) report(3, NO_EVENT, CONSOLE_INFO, "Executing of command  %s was abnormal terminated", shown);
    return -1;
}

}  // namespace

// The first result is kept, so later changes to the environment have no effect. An unusable TMP
// falls through to TEMP. "/tmp" is taken unchecked here; makeTempFileName tests it before use.
std::string tempDirectory() {
    if (!g_TempDirectoryKnown) {
        g_TempDirectory = "/tmp";
        for (const char* name : {"TMP", "TEMP"}) {
            const char* value = ::getenv(name);
            if (value != nullptr && ::access(value, R_OK | W_OK) == 0) {
                g_TempDirectory = value;
                break;
            }
        }
        g_TempDirectoryKnown = true;
    }
    return g_TempDirectory;
}

void resetTempDirectoryForTests() {
    g_TempDirectoryKnown = false;
    g_TempDirectory.clear();
}

// O_EXCL makes open fail on an existing name, so each returned file is new. With pid 4660 and
// random number 255 the name is "/tmp/ld123400ff.tmp". If the directory check fails, buffer is
// left untouched.
int makeTempFileName(char* buffer, size_t size) {
    const std::string dir = tempDirectory();
    if (::access(dir.c_str(), R_OK | W_OK) != 0) return -1;
    for (;;) {
        std::snprintf(buffer, size, "%s/ld%x%04x.tmp", dir.c_str(), unsigned(::getpid()), unsigned(::rand()));
        const int fd = ::open(buffer, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (fd >= 0) return fd;
        // A name already taken is worth another random number; an error such as a full disk would
        // only repeat, so it ends the loop.
        if (errno != EEXIST && errno != EAGAIN && errno != ETXTBSY) return -1;
    }
}

int runCommand(const char* command, int& status, bool verbose) {
    if (verbose) report(9, NO_EVENT, CONSOLE_INFO, "Executing command %s", command);
    // Starts empty because makeTempFileName may fail before it writes a name, and the message
    // below prints this buffer.
    char script[4096] = "";
    const int fd = makeTempFileName(script, sizeof script);
    if (fd < 0) {
        report(9, NO_EVENT, CONSOLE_INFO, "Can't create temp file '%s' for exec command", script);
        return -1;
    }
    const size_t length = std::strlen(command);
    size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, command + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    ::close(fd);
    // The shell reads the command from a file, so its text needs no quoting and may span several
    // lines. The script is removed only after the child has ended, since a shell may read it piece
    // by piece.
    const int result = runChild([&] { ::execl("/bin/sh", "/bin/sh", script, static_cast<char*>(nullptr)); },
                                status, command, verbose);
    ::unlink(script);
    return result;
}

// argv[0] must be a path, as execv does not search PATH. The pointers refer to the caller's
// strings, which outlive the child's start, and execv needs the closing null.
int runProgram(const std::vector<std::string>& argv, int& status) {
    if (argv.empty()) return -1;
    std::vector<char*> pointers;
    for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    return runChild([&] { ::execv(pointers[0], pointers.data()); }, status, argv[0].c_str(), false);
}

void killChildCommand() {
    // Read once, so the value tested is the value used. The test matters: kill with -1 would
    // signal every process this one may reach.
    const pid_t child = g_CommandChildPid;
    if (child > 0) ::kill(child, SIGTERM);
}

int runningCommandPid() { return g_CommandChildPid; }

bool lockPidFile(int descriptor) { return fcntlLock(descriptor, F_WRLCK); }

bool unlockPidFile(int descriptor) { return fcntlLock(descriptor, F_UNLCK); }

// F_GETLK reports a lock that would stop ours, or sets l_type to F_UNLCK when there is none. A
// process's own locks do not count. A failed query reads as not locked, which leaves the decision
// to lockPidFile.
bool isPidFileLocked(int descriptor) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(descriptor, F_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

bool checkPidFile() {
    const std::string path = pidFilePath();
    if (path.empty()) return true;
    updaterLog.write(true, 9, "Check basefresh pid file %s", path.c_str());
    bool openedHere = false;
    // A descriptor already held is reused: opening the file again and closing that copy would drop
    // this process's lock.
    if (g_PidFileDescriptor < 0) {
        g_PidFileDescriptor = openPidFile(path);
        if (g_PidFileDescriptor < 0) {
            report(0, 0, CONSOLE_ERRORS, "Could not open pid file %s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        openedHere = true;
    }
    bool result = true;
    if (isPidFileLocked(g_PidFileDescriptor)) {
        report(0, 0, CONSOLE_ERRORS, "Other basefresh instance is running.");
        result = false;
    }
    if (openedHere) closePidFile();
    return result;
}

bool writePidFile() {
    const std::string path = pidFilePath();
    if (path.empty()) return true;
    updaterLog.write(true, 9, "Writing basefresh pid to file %s", path.c_str());
    if (g_PidFileDescriptor < 0) {
        g_PidFileDescriptor = openPidFile(path);
        if (g_PidFileDescriptor < 0) {
            report(0, 0, CONSOLE_ERRORS, "Could not open pid file %s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
    }
    if (isPidFileLocked(g_PidFileDescriptor)) {
        closePidFile();
        report(0, 0, CONSOLE_ERRORS, "Other basefresh instance is running.");
        return false;
    }
    // Two runs may both find the file unlocked above, but only one of them gets the lock.
    if (!lockPidFile(g_PidFileDescriptor)) {
        // Closing the descriptor may change errno, so it is saved for the message.
        const int error = errno;
        closePidFile();
        report(0, 0, CONSOLE_ERRORS, "Could not lock pid file %s: %s", path.c_str(), std::strerror(error));
        return false;
    }
    // The new pid may be shorter than the old one: "678\n" written over "12345\n" leaves
    // "678\n5\n" until the file is cut to 4 bytes.
    const std::string text = formatString("%d\n", int(::getpid()));
    ::lseek(g_PidFileDescriptor, 0, SEEK_SET);
    // The lock, not the content, keeps a second run out; the file is cut
    // through the descriptor this process locked, never by its path.
    (void)!::write(g_PidFileDescriptor, text.data(), text.size());
    (void)!::ftruncate(g_PidFileDescriptor, off_t(text.size()));
    return true;
}

bool removePidFile() {
    // Without a descriptor this process wrote no pid file, so a file at that path may be another
    // run's and is left alone.
    if (g_PidFileDescriptor < 0) return true;
    const std::string path = pidFilePath();
    updaterLog.write(true, 9, "Removing basefresh pid file %s", path.c_str());
    unlockPidFile(g_PidFileDescriptor);
    closePidFile();
    if (::unlink(path.c_str()) == 0) return true;
    report(0, 0, CONSOLE_ERRORS, "Could not remove pid file %s: %s", path.c_str(), std::strerror(errno));
    return false;
}

void checkLogFile(const std::string& path) {
    // Never through a link, nor blocking on a FIFO put in the file's place.
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0660);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    // The first open failed, perhaps only because the file does not exist yet. O_EXCL makes sure
    // that the file unlinked below is one created here, so the probe leaves nothing behind.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return;
    }
    report(2, NO_EVENT, CONSOLE_INFO, "Can't open log file: %s", path.c_str());
}

}  // namespace VXUPD
