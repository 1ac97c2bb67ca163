// lyrscanner: the on-demand console scanner.
//
// Two passes over the options: the first picks the configuration files, the
// report file and quiet; the second applies every other option on top of the
// loaded configuration, so an option always overrides the files.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "log/lyrlog.h"
#include "lyrscanner/app/scanner_cli.h"
#include "lyrscanner/config/scanner_config.h"
#include "lyrscanner/console/console_actions.h"
#include "lyrscanner/console/scanner_console.h"

namespace {

using namespace ScannerCli;

// A report file name equal to this word is not taken as a path, so scannerMain neither unlinks nor
// checks a file for it.
const char SYSLOG_TARGET[] = "syslog";
const char SECURITY_ERROR[] = "Security error: real user id is not equal to effective user id";
const char FAULT_LINE[] = "Scanning sigmentation fault, please send a report to Vexadyne Lab\n";
constexpr mode_t REPORT_FILE_MODE = 0640;

// SIGTERM and SIGINT only set flags here, and runScanner turns those into messages and a result
// once the scan has returned. The fault signals cannot go on, so they end the process at once with
// write and _exit, which are async-signal-safe where stdio and exit are not.
void onSignal(int signal) {
    switch (signal) {
    case SIGTERM:
        scannerTerminated = 1;
        scanStopRequested = 1;
        break;
    case SIGINT:
        scannerInterrupted = 1;
        scanStopRequested = 1;
        break;
    default: {
        // The minus 1 leaves the terminating null out of the output.
        ssize_t written = ::write(STDOUT_FILENO, FAULT_LINE, sizeof FAULT_LINE - 1);
        (void)written;
        ::_exit(EXIT_FAILURE_30);
    }
    }
}

// The stop signals and the faults get different flags. SIGPIPE is ignored so that writing to a
// closed pipe fails with an error instead of killing the process.
void installSignals() {
    struct sigaction stop {};
    stop.sa_handler = onSignal;
    sigemptyset(&stop.sa_mask);
    // Interrupted reads and writes resume where the system allows it instead of failing with
    // EINTR, so a stop request shows through the flags and not as a false file error.
    stop.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    struct sigaction fault {};
    fault.sa_handler = onSignal;
    sigemptyset(&fault.sa_mask);
    // The default action is back before the handler runs, so a second fault of the same kind kills
    // the process instead of entering the handler again.
    fault.sa_flags = SA_RESETHAND;
    ::sigaction(SIGSEGV, &fault, nullptr);
    ::sigaction(SIGFPE, &fault, nullptr);
    ::sigaction(SIGBUS, &fault, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

// Does not return. The message goes to standard error and the help to standard output.
void invalidValue(const std::string& text, const char* program) {
    std::fprintf(stderr, "%s\n", text.c_str());
    printUsage(program);
    std::exit(EXIT_FAILURE_30);
}

// The report file exists afterwards, a regular file (never a link) of the
// real user, who may write it; else the process ends with 30. Called before
// the first line is written, so the report is always made here.
void checkReportFile(const std::string& target) {
    // O_EXCL makes success mean that the file is new, and it refuses a link at that name. The
    // umask still narrows the mode: 022 leaves 0640, while 077 gives 0600.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, REPORT_FILE_MODE);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        std::fprintf(stderr, "Cannot create %s\n", target.c_str());
        std::exit(EXIT_FAILURE_30);
    }
    struct stat info;
    // lstat looks at the name itself, so a link fails S_ISREG even when it points to a regular
    // file of the same user.
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        std::fprintf(stderr, "%s is not a regular file of the user\n", target.c_str());
        std::exit(EXIT_FAILURE_30);
    }
    // Owning the file is not enough, since its owner may have taken the write permission away.
    if (::access(target.c_str(), W_OK) != 0) {
        std::fprintf(stderr, "You have no write permissions for %s\n", target.c_str());
        std::exit(EXIT_FAILURE_30);
    }
}

int runScanner(ScannerConfig& config, LyrLog& log) {
    LyrActions_Object_console objectActions(&log, config.settings.backupFolder);
    LyrActions_Container_console containerActions(&log, config.settings.backupFolder);
    LyrScanner_console scanner;
    try {
        scanner.init(&config, &log, &objectActions, &containerActions);
        // With a virus list file set, run() is not called, so no path is scanned and the result is
        // 0 unless a signal came or init() threw.
        int result = config.settings.virusListFile.empty() ? scanner.run() : EXIT_OK;
        // A signal replaces whatever result the scan gave with 30. When both signals came, SIGTERM
        // is the one reported.
        if (scannerTerminated) {
            if (!config.quiet) std::printf("Terminated\n");
            log.write(true, 1, "Lyrscanner is terminated by SIGTERM");
            scanner.reportError("Lyrscanner is terminated by SIGTERM");
            result = EXIT_FAILURE_30;
        } else if (scannerInterrupted) {
            if (!config.quiet) std::printf("Interrupted\n");
            log.write(true, 1, "Lyrscanner is interrupted by SIGINT");
            scanner.reportError("Lyrscanner is terminated by SIGINT");
            result = EXIT_FAILURE_30;
        }
        std::fflush(stdout);
        return result;
    } catch (const LyrScanner_console::Error& error) {
        // Quiet hides the text on the console only; the log and reportError still get it. Other
        // exception types pass through to main.
        if (!config.quiet) std::fprintf(stderr, "%s\n", error.text.c_str());
        log.write(true, 0, "%s", error.text.c_str());
        scanner.reportError(error.text);
        return error.code;
    }
}

int scannerMain(int argc, char** argv) {
    // Before any configuration or report file is read, deleted or created.
    if (::getuid() != ::geteuid()) {
        std::printf("%s\n", SECURITY_ERROR);
        return EXIT_FAILURE_30;
    }

    std::vector<std::string> configFiles;
    std::unique_ptr<ScannerConfig> config;
    std::string reportFile;
    bool reportGiven = false;
    bool quiet = false;

    opterr = 1;
    // The second-pass letters fall to the default case here, but getopt still steps over their
    // values.
    for (int option; (option = ::getopt(argc, argv, OPTIONS)) != -1;) {
        switch (option) {
        case 'h':
            printUsage(argv[0]);
            return EXIT_OK;
        case 'v':
            printBanner();
            return EXIT_OK;
        case 'c':
        case 'C':
            configFiles.push_back(optarg);
            // Each -c loads the whole list again: "-c a -c b" loads a, then a and b. A bad file
            // therefore fails before a later -h is seen.
            config = loadScannerConfig(configFiles);
            break;
        case 'o':
            reportFile = optarg;
            reportGiven = true;
            break;
        case 'q':
            quiet = true;
            break;
        case '?':
        case ':':
            // getopt has already printed its own message, because opterr is 1.
            return EXIT_USAGE;
        default:
            break;
        }
    }

    if (!quiet) printBanner();
    if (configFiles.empty()) {
        configFiles = defaultConfigFiles();
        config = loadScannerConfig(configFiles);
    }
    // These are set only now because each load replaces the configuration object.
    config->quiet = quiet;
    config->configFiles = configFiles;
    if (reportGiven) config->report.reportfilename = reportFile;

    const std::string target = config->report.reportfilename;
    LyrLog log("lyrscanner", target.c_str(), config->locale.dateformat.c_str(), config->locale.timeformat.c_str(),
               LOG_USER);
    const bool reportToFile = !target.empty() && target != SYSLOG_TARGET;
    // Without append the old report goes away, so checkReportFile makes a new one. If the name is
    // a link, unlink removes the link and not its target.
    if (reportToFile && !config->report.append) ::unlink(target.c_str());
    log.setLevel(uint32_t(config->report.reportlevel));

    // In glibc, 0 rather than 1 also resets getopt's internal scan state.
    optind = 0;  // start over, diagnostics off
    opterr = 0;
    LogLevelOption level;
    for (int option; (option = ::getopt(argc, argv, OPTIONS)) != -1;) {
        if (option == '?' || option == ':') return EXIT_USAGE;
        const std::string invalid = applyOption(*config, option, optarg, level);
        if (!invalid.empty()) invalidValue(invalid, argv[0]);
    }
    log.setLevel(uint32_t(level.given ? level.level : config->report.reportlevel));
    // Read back from the log, so the configuration holds the level in use whether it came from -j
    // or the files.
    config->report.reportlevel = int32_t(log.getLevel());
    if (reportToFile) checkReportFile(target);
    logBanner(log);

    // By default GNU getopt has moved the operands behind the options, so the paths start at
    // optind even when they were given first.
    for (int i = optind; i < argc; ++i) config->scanPaths.push_back(argv[i]);
    if (config->settings.vetterEnabled && config->settings.vetterDbFile.empty()) {
        log.write(true, 0, "Vetter database file is not set");
        return EXIT_FAILURE_30;
    }
    if ((config->settings.scanFlags & LYRAV_CURE) != 0 && config->settings.backupFolder.empty())
        log.write(true, 3, "Warning: the cure option is set, but there is no backup path set");

    // Installed last, so until here SIGINT and SIGTERM keep the action the process started with.
    installSignals();
    return runScanner(*config, log);
}

}  // namespace

// Turns an exception that got past runScanner or came from the set-up steps into exit code 30.
int main(int argc, char** argv) {
    try {
        return scannerMain(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lyrscanner: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "lyrscanner: unexpected failure\n");
    }
    return EXIT_FAILURE_30;
}
