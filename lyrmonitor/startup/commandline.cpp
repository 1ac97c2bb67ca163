/*
 * Turns the arguments into an exit status or, as -1, the go-ahead for the daemon. Help, version or
 * a bad option ends the run while the options are still being scanned, before the configuration
 * file and the user id are looked at. The build constants defined here feed both the version line
 * and the banner that each pass writes to its log.
 */
#include "startup/commandline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace LyrMonitor {

const char* const PLATFORM = "Linux";
const char* const VERSION = "5.7.26/RELEASE";
const int BUILD_NUMBER = 34;
const char* const BUILD_DATE = __DATE__;
const char* const BUILD_TIME = __TIME__;
const char* const NOTICES[2] = {
    "Copyright (C) Vexadyne. All rights reserved.",
    "This program is protected by copyright law and international treaties.",
};

}  // namespace LyrMonitor

void printUsage(const char* programName) {
    std::cout << (programName != nullptr ? programName : "lyrmonitor") << " [-options]" << std::endl;
    std::cout << "-c(C) config file" << std::endl;
    std::cout << "-v show program version" << std::endl;
    std::cout << "-h this help" << std::endl;
}

void printVersion() {
    using namespace LyrMonitor;
    std::cout << "Vexadyne Anti-Virus On-Access Scanner for " << PLATFORM << ". Version " << VERSION << " build #"
              << BUILD_NUMBER << ", compiled " << BUILD_DATE << ", " << BUILD_TIME << std::endl;
    std::cout << NOTICES[0] << std::endl << NOTICES[1] << std::endl;
    std::exit(EXIT_DONE);
}

int parseMonitorCommandLine(int argc, char** argv, std::string& configPath) {
    using namespace LyrMonitor;
    const char* program = argc > 0 ? argv[0] : nullptr;
    // getopt keeps its place in this global, so each call starts again at the first argument.
    optind = 1;
    int option;
    while ((option = ::getopt(argc, argv, "hvc:C:")) != -1) {
        switch (option) {
        case 'c':
        case 'C':
            // A later -c or -C overwrites an earlier one, and only the last path is checked below.
            configPath = optarg;
            break;
        case 'h':
            printUsage(program);
            return EXIT_DONE;
        case 'v':
            // No break is needed: printVersion() exits the process, so control never runs on into
            // the default case.
            printVersion();
        // getopt gives '?' both for an unknown option and for a -c without its argument, and
        // prints its own message first.
        default:
            printUsage(program);
            return EXIT_FAILURE_STATUS;
        }
    }
    struct stat info;
    // An empty path skips the check, because the application setup supplies the default later.
    // lstat looks at the name itself and does not follow a link.
    if (!configPath.empty() && ::lstat(configPath.c_str(), &info) != 0) {
        std::cerr << "Cannot open config file " << configPath << std::endl;
        printUsage(program);
        return EXIT_NO_CONFIG;
    }
    if (::getuid() != 0) {
        std::cerr << "Only root can run lyrmonitor" << std::endl;
        return EXIT_FAILURE_STATUS;
    }
    return -1;
}
