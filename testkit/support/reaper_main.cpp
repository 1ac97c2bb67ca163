// lyrkit_reaper RECORD PROGRAM [ARG...]: runs PROGRAM under a child subreaper
// for a test that cannot be one itself (qemu-user refuses the prctl to the
// i386 programs it runs). It ends with PROGRAM's own status, as if the test
// had run PROGRAM; a process it leaves behind then stays under the reaper,
// which waits for each and appends "PID STATUS" (the raw wait status) to
// RECORD, one whole line per write, and ends once none is left.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// The status the shell would give: the exit code, or 128 plus the signal.
int shellStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

void record(const char* path, pid_t pid, int status) {
    const std::string line = std::to_string(pid) + " " + std::to_string(status) + "\n";
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, line.data(), line.size()) != ssize_t(line.size())) {
        // Nothing to tell anyone: the test sees no line and waits in vain.
    }
    ::close(fd);
}

[[noreturn]] void reap(int reportFd, char** command, const char* recordPath) {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(126);
    const pid_t program = ::fork();
    if (program < 0) ::_exit(126);
    if (program == 0) {
        ::close(reportFd);
        ::execv(command[0], command);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    const unsigned char code = static_cast<unsigned char>(shellStatus(status));
    if (::write(reportFd, &code, 1) != 1) {
        // The starter has gone; its reader sees no status.
    }
    ::close(reportFd);
    // The test's output files stay with the program's descendants only.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    for (;;) {
        const pid_t orphan = ::waitpid(-1, &status, 0);
        if (orphan > 0) record(recordPath, orphan, status);
        else if (errno != EINTR) ::_exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lyrkit_reaper RECORD PROGRAM [ARG...]\n");
        return 2;
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return 126;
    const pid_t reaper = ::fork();
    if (reaper < 0) return 126;
    if (reaper == 0) {
        ::close(report[0]);
        reap(report[1], argv + 2, argv[1]);
    }
    ::close(report[1]);
    unsigned char code = 0;
    ssize_t got;
    while ((got = ::read(report[0], &code, 1)) < 0 && errno == EINTR) {
    }
    return got == 1 ? code : 127;
}
