// lyrmonitor: the on-access monitor daemon.
#include <iostream>

#include "common/monitorerror.h"
#include "startup/commandline.h"
#include "startup/passpreparation.h"

int main(int argc, char** argv) {
    std::string configPath;
    const int status = parseMonitorCommandLine(argc, argv, configPath);
    if (status >= 0) return status;

    MonitorEntry entry(configPath);
    try {
        entry.preparePass();
    } catch (const MonitorError& error) {
        std::cerr << error.text << std::endl;
        return LyrMonitor::EXIT_FAILURE_STATUS;
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return LyrMonitor::EXIT_FAILURE_STATUS;
    }
    return LyrMonitor::EXIT_DONE;
}
