// A stand-in program a test runs beside itself: started with its standard
// output on a pipe that the test reads as event lines, stopped with SIGTERM
// (killed when it does not end in time) and reaped when the handle goes, and
// taken along when the test dies.
#ifndef LYR_TESTSUPPORT_STANDIN_PROCESS_H
#define LYR_TESTSUPPORT_STANDIN_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "event_lines.h"
#include "program.h"

namespace testsupport {

// Writes the script into the folder (created when missing) as "script" and
// returns its path.
inline std::string writeStandInScript(const std::string& folder, const std::string& script) {
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/script";
    std::ofstream(path) << script;
    return path;
}

class StandInProcess {
public:
    // How long a stand-in may take to end after SIGTERM before it is killed.
    static constexpr int STOP_LIMIT_MS = 5000;

    StandInProcess() = default;
    ~StandInProcess() { stop(); }
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    // Runs the program with the arguments (the first is its name); throws
    // std::runtime_error when it cannot be started.
    void start(const char* program, const std::vector<std::string>& args) {
        std::vector<const char*> argv;
        for (const auto& arg : args) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        int events[2];
        if (::pipe2(events, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        m_Pid = ::fork();
        if (m_Pid < 0) {
            ::close(events[0]);
            ::close(events[1]);
            throw std::runtime_error("fork");
        }
        if (m_Pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(events[1], 1);
            ::execv(program, const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        ::close(events[1]);
        m_Events.attach(events[0]);
    }

    EventLines& events() { return m_Events; }

    void stop() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            reapWithin(m_Pid, STOP_LIMIT_MS);
            m_Pid = -1;
        }
        m_Events.close();
    }

private:
    pid_t m_Pid = -1;
    EventLines m_Events;
};

}  // namespace testsupport

#endif
