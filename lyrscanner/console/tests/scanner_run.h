// Test support of the console scanner: kit bases written once per test
// program, a configuration of the test's own, and runs of LyrScanner_console
// in a forked child whose standard output, standard error, log and exit code
// come back to the test.
#ifndef LYRSCANNER_CONSOLE_TESTS_SCANNER_RUN_H
#define LYRSCANNER_CONSOLE_TESTS_SCANNER_RUN_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "kit_bases_dir.h"
#include "log/lyrlog.h"
#include "lyrscanner/config/scanner_config.h"
#include "lyrscanner/config/tests/scanner_ini.h"
#include "lyrscanner/console/console_actions.h"
#include "lyrscanner/console/scanner_console.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"

namespace scannertest {

// The kit's bases, written once for the whole test program.
inline const std::string& kitBases() {
    static testsupport::TempDir folder;  // removed when the test program ends
    static const std::string path = [] {
        std::string bases = folder.file("bases");
        basekit::writeKitBasesDirectory(bases, basekit::kitModuleDir());
        return bases;
    }();
    return path;
}

// Every switch off, archives, packed files and heuristics on, recursion on;
// everything logged.
inline Ini baseIni(const std::string& bases) { return completeIni(bases, "9"); }

// A copy of the kit's bases in folder with its main base damaged.
inline std::string tamperedKitBases(const std::string& folder) {
    basekit::writeKitBasesDirectory(folder, basekit::kitModuleDir());
    const std::string main = folder + "/" + basekit::kKitMainBase;
    std::string content = testsupport::readFile(main);
    content[content.size() / 2] ^= 0x55;
    testsupport::writeFile(main, content);
    return folder;
}

constexpr int RUN_LIMIT_MS = 60000;

struct RunResult {
    int exitCode = -1;  // 128 + the signal when the child was killed
    std::string out;
    std::string err;
    std::string log;
};

// Runs init and run (no run with a virus list) of a LyrScanner_console in a
// child: the configuration file, then `prepare` on the loaded configuration.
// The exit code is run's result or the error's code; the error's text goes
// to standard error as lyrscanner writes it.
// `body`, when given, runs instead of run after init and gives the exit code.
inline RunResult runConsole(const testsupport::TempDir& dir, const Ini& ini,
                            const std::function<void(ScannerConfig&)>& prepare = {},
                            const std::function<int(LyrScanner_console&)>& body = {}) {
    const std::string configFile = dir.file("scanner.conf");
    const std::string outFile = dir.file("stdout.txt"), errFile = dir.file("stderr.txt"), logFile = dir.file("scan.log");
    testsupport::writeFile(configFile, iniText(ini));
    ::unlink(logFile.c_str());
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::signal(SIGPIPE, SIG_IGN);
        int code = 0;
        {
            std::ostringstream warnings;
            std::unique_ptr<ScannerConfig> config = readScannerConfig({configFile}, warnings);
            config->configFiles = {configFile};
            if (prepare) prepare(*config);
            LyrLog log("lyrscanner", logFile.c_str(), "%d-%m-%Y", "%H:%M:%S", 0);
            log.setLevel(uint32_t(config->report.reportlevel));
            LyrActions_Object_console objects(&log, config->settings.backupFolder);
            LyrActions_Container_console containers(&log, config->settings.backupFolder);
            LyrScanner_console scanner;
            try {
                scanner.init(config.get(), &log, &objects, &containers);
                if (body)
                    code = body(scanner);
                else
                    code = config->settings.virusListFile.empty() ? scanner.run() : 0;
            } catch (const LyrScanner_console::Error& error) {
                std::fprintf(stderr, "%s\n", error.text.c_str());
                scanner.reportError(error.text);
                code = error.code;
            }
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    RunResult result;
    // A child that hangs is killed, so a test fails instead of stalling.
    result.exitCode = testsupport::reapWithin(child, RUN_LIMIT_MS);
    result.out = testsupport::readFile(outFile);
    result.err = testsupport::readFile(errFile);
    result.log = testsupport::readFile(logFile);
    return result;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace scannertest

#endif
