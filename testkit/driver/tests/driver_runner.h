// Runs the built scan driver as a user would and collects what it prints.
#ifndef LYR_DRIVER_TESTS_DRIVER_RUNNER_H
#define LYR_DRIVER_TESTS_DRIVER_RUNNER_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct DriverResult {
    int status = -1;
    std::string out;
};

// Runs the driver with the arguments (already quoted for the shell); its
// standard error is dropped.
inline DriverResult runDriver(const std::string& arguments) {
    const std::string command = std::string(LYR_BINARY_DIR) + "/testkit/driver/lyrscan-driver " + arguments + " 2>/dev/null";
    DriverResult run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

#endif
