// The exit status of a process a test started that outlives its parent (a
// detached daemon). Where the test can be a child subreaper, the process
// comes back to it and is reaped here. Where it cannot (qemu-user refuses the
// prctl to the i386 programs it runs), the program starts under
// lyrkit_reaper, a native subreaper that records the status of each process
// it reaps in a file.
#ifndef TESTSUPPORT_ORPHANSTATUS_H
#define TESTSUPPORT_ORPHANSTATUS_H

#include <sys/types.h>
#include <sys/wait.h>

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/subreaper.h"

namespace testsupport {

class OrphanStatus {
public:
    // `record`: a file for lyrkit_reaper's lines, in the test's own folder.
    explicit OrphanStatus(std::string record) : m_Record(std::move(record)) {}

    bool reapedHere() const { return subreaperUnavailableReason().empty(); }

    // The command line that runs argv so that its orphans can be followed.
    std::vector<std::string> command(const std::vector<std::string>& argv) const {
        if (reapedHere()) return argv;
        std::vector<std::string> wrapped{LYRKIT_REAPER_PROGRAM, m_Record};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return wrapped;
    }

    // True once the process has ended and its wait status is known; false
    // while it runs (or, reaped here, when it is nobody's child here).
    bool ended(pid_t pid, int& status) const {
        if (reapedHere()) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            return done == pid || (done < 0 && errno != ECHILD);
        }
        std::ifstream in(m_Record);
        for (long reaped = 0, raw = 0; in >> reaped >> raw;)
            if (reaped == long(pid)) {
                status = int(raw);
                return true;
            }
        return false;
    }

private:
    std::string m_Record;
};

// Whether a process that may have outlived its parent has ended: reaped here
// when it is this process's child, else gone or a zombie nobody here can reap.
inline bool processEnded(pid_t pid) {
    const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid) return true;
    if (reaped == 0 || errno != ECHILD) return false;
    if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

}  // namespace testsupport

#endif
