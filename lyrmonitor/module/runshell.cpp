/*
 * Forks a shell for one command and waits for it; with SIGCHLD ignored by the caller, waitpid
 * would fail and the exit status would be lost.
 */
#include "module/runshell.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

int runShell(const std::string& command) {
    struct sigaction byDefault {}, saved {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(SIGCHLD, &byDefault, &saved);
    int status = 0;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(0);
        ::close(1);
        ::close(2);
        ::execl("/bin/sh", "/bin/sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(1);
    }
    if (child > 0) {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::sigaction(SIGCHLD, &saved, nullptr);
    // The exit code sits in bits 8 to 15: a status of 0x0100 gives 1.
    return child > 0 ? (status >> 8) & 0xff : -1;
}
