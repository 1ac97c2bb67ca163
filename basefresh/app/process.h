// Process-level services of basefresh: the temporary directory, temporary
// script names, running a shell command or a program and reporting its exit
// status, the pid file that keeps two runs from overlapping, and the probe of
// a log file.
#ifndef LYR_BASEFRESH_APP_PROCESS_H
#define LYR_BASEFRESH_APP_PROCESS_H

#include <cstddef>
#include <string>
#include <vector>

namespace VXUPD {

// TMP, else TEMP, when readable and writable; else "/tmp". Worked out once.
std::string tempDirectory();
// Tests: forget the kept temporary directory.
void resetTempDirectoryForTests();

// Creates a new empty script file (mode 0700) named after the temporary
// directory, the pid and a random number; its path goes into buffer. The open
// descriptor, or -1.
int makeTempFileName(char* buffer, size_t size);

// Runs the command text through "/bin/sh" from a temporary script. 0 when it
// ended normally with a status other than 127 (the raw wait status stored),
// -1 otherwise. Standard input is /dev/null; output reaches the console only
// in output mode 1.
int runCommand(const char* command, int& status, bool verbose);
// Runs argv[0] with exactly these arguments (no shell), with the same rules.
int runProgram(const std::vector<std::string>& argv, int& status);

// SIGTERM to a running command or program; async-signal-safe.
void killChildCommand();
// The process id of the running command, or -1.
int runningCommandPid();

bool lockPidFile(int descriptor);
bool unlockPidFile(int descriptor);
bool isPidFileLocked(int descriptor);
// The pid file is the configuration's pidFile; an empty path turns them off.
bool checkPidFile();
bool writePidFile();
bool removePidFile();

// Warns when the log file cannot be written.
void checkLogFile(const std::string& path);

}  // namespace VXUPD

#endif
