#ifndef LYRMONITOR_MODULE_RUNSHELL_H
#define LYRMONITOR_MODULE_RUNSHELL_H

#include <string>

// Runs the command line with "/bin/sh -c", its descriptors 0 to 2 closed, and
// gives its exit status (-1 when it could not be started). SIGCHLD is at its default meanwhile, so the child can
// be waited for, and is restored after.
int runShell(const std::string& command);

#endif
