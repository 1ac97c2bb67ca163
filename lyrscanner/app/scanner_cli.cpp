/*
 * Turns command line letters into changes of a loaded ScannerConfig and finds the default
 * configuration files. The caller runs getopt with OPTIONS and hands each letter to applyOption,
 * which sets plain fields itself and passes grouped switches through applyLetters to a callback
 * for the engine, the console or the report. Bad values come back as text, so the caller decides
 * how to end. Finding the default files can instead end the process. The log level is kept apart
 * from the configuration until the caller has read all the options.
 */
#include "lyrscanner/app/scanner_cli.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "config/appsetup.h"
#include "config/configerror.h"
#include "log/lyrlog.h"
#include "lyrscanner/config/scanner_config.h"

namespace ScannerCli {

// A colon means that the letter takes a value, joined or as the next argument: "-eAp" and "-e Ap"
// both give "Ap".
const char OPTIONS[] = "hvc:C:qo:e:x:m:p:@:i:g:j:RrSslW:";

namespace {

const char PRODUCT_NAME[] = "Vexadyne Anti-Virus On-Demand Scanner ";
const char PLATFORM[] = "Linux";
const char VERSION[] = "5.7.20/RELEASE";
constexpr int BUILD_NUMBER = 29;
// Relative to the home folder; the closing slash lets the file name be appended directly.
const char USER_FOLDER[] = ".vexadyne/";

// Pairs of option and description, printed without a separator, so the padding in the first string
// makes the column. Headings have an empty second string. -W is accepted but not listed, and a
// test relies on that.
const char* const USAGE[][2] = {
    {"-h    ", "Print this help"},
    {"-v    ", "Show version"},
    {"Antiviral options", ""},
    {"-eP/p ", "Turn on/off scanning of packed files  (default on)"},
    {"-eA/a ", "Turn on/off scanning of archive files (default on)"},
    {"-eS/s ", "Turn on/off scanning of self-extracting files  (default on)"},
    {"-eB/b ", "Turn on/off scanning of mailbases     (default on)"},
    {"-eM/m ", "Turn on/off scanning of plain mail files (default on)"},
    {"-eE/e ", "Turn on/off heuristic analyizer (default on)"},
    {"Report options", ""},
    {"-q    ", "Silent mode, dont print anything to console"},
    {"-o<filename> ", "Write a report to a filename only"},
    {"-j1  ", "Set log level to error"},
    {"-j2  ", "Set log level to info"},
    {"-j3  ", "Set log level to activity"},
    {"-j10 ", "Set log level to debug"},
    {"-xO/o  ", "Turn on/off display of result only for objects (default off)"},
    {"-xC/c  ", "Turn on/off display of result only for containers (default off)"},
    {"-xN/n  ", "Turn on/off display of clean files (default on)"},
    {"-xP/p  ", "Turn on/off display of work progress (default on)"},
    {"-mO/o  ", "turn on/off reporting of result only for objects (default off)"},
    {"-mC/c  ", "turn on/off reporting of result only for containers (default off)"},
    {"-mN/n  ", "turn on/off reporting of clean files (default on)"},
    {"-g<filename> ", "Generate viruses list into filename"},
    {"Scanning options", ""},
    {"-R/r ", "Turn on/off recursive scanning (default on)"},
    {"-S/s ", "Turn on/off following symlinks (default on)"},
    {"-l    ", "Scanning of local file systems only (default off)"},
    {"File options -p<option><filename>", ""},
    {"i     ", "Save list of infected files with the full path to a file"},
    {"s     ", "Save list of suspicious files with the full path to a file"},
    {"c     ", "Save list of corrupted files with the full path to a file"},
    {"w     ", "Save list of warning files with the full path to a file"},
    {"-@<filename> ", "scan only the files listed in a filename"},
    {"Actions options", ""},
    {"-i0   ", "Report only"},
    {"-i1   ", "Cure. If impossible, skip"},
    {"-i2   ", "Cure. If impossible and a file is not a container, then delete"},
    {"-i3   ", "Cure. If impossible,delete all the file types"},
    {"-i4   ", "Don't cure. If infected then delete all the file types"},
    {"Config options", ""},
    {"-c(C)<filename> ", "Set the config filename"},
};

// Upper case turns a switch on, lower case off; false at the first letter
// that names none.
template <typename Apply>
bool applyLetters(const char* letters, Apply apply) {
    // For "APx", A and P are switched on, then x reaches the callback as X with on false and is
    // refused. An empty value changes nothing and counts as valid.
    for (const char* p = letters; *p != '\0'; ++p) {
        // The cast keeps bytes above 127 from becoming negative, which isupper and toupper do not
        // allow. A digit counts as off and stays as it is, so the callbacks refuse it.
        const bool on = std::isupper(static_cast<unsigned char>(*p)) != 0;
        if (!apply(std::toupper(static_cast<unsigned char>(*p)), on)) return false;
    }
    return true;
}

// Leaves the other bits of flags as they were, so switches from the files that no option names
// survive.
void setBit(uint32_t& flags, uint32_t bit, bool on) {
    if (on)
        flags |= bit;
    else
        flags &= ~bit;
}

// These six switches are bits of scanFlags, unlike the display and report switches, which are
// separate fields.
bool engineLetter(ScannerConfig& config, int letter, bool on) {
    static const struct {
        char letter;
        uint32_t bit;
    } bits[] = {{'P', LYRAV_PACKED}, {'A', LYRAV_ARCHIVES}, {'S', LYRAV_SFX},
                {'B', LYRAV_MAIL_BASES}, {'M', LYRAV_MAIL}, {'E', LYRAV_HEURISTIC}};
    for (const auto& entry : bits) {
        if (entry.letter != letter) continue;
        setBit(config.settings.scanFlags, entry.bit, on);
        return true;
    }
    return false;
}

// Changes what the console shows; reportLetter has the matching switches for the report file.
bool displayLetter(ScannerConfig& config, int letter, bool on) {
    switch (letter) {
    case 'O':
        config.display.showobjectresultonly = on;
        return true;
    case 'C':
        config.display.showcontainerresultonly = on;
        return true;
    case 'N':
        config.display.showok = on;
        return true;
    case 'P':
        config.display.showprogress = on;
        return true;
    default:
        return false;
    }
}

// There is no P here, so "-xP" is valid while "-mP" is refused.
bool reportLetter(ScannerConfig& config, int letter, bool on) {
    switch (letter) {
    case 'O':
        config.report.showobjectresultonly = on;
        return true;
    case 'C':
        config.report.showcontainerresultonly = on;
        return true;
    case 'N':
        config.report.showok = on;
        return true;
    default:
        return false;
    }
}

// The value is a kind letter joined to a file name: "iout.txt" sets the infected list to
// "out.txt". A letter alone, as in "-pi", has no name and is refused.
bool listFileOption(ScannerConfig& config, const char* argument) {
    if (std::strlen(argument) < 2) return false;
    ListFile* list = nullptr;
    switch (argument[0]) {
    case 'i':
        list = &config.infectedListFile;
        break;
    case 's':
        list = &config.suspiciousListFile;
        break;
    case 'w':
        list = &config.warningListFile;
        break;
    case 'c':
        list = &config.corruptedListFile;
        break;
    default:
        return false;
    }
    // Giving the same kind again replaces the path, while different kinds can be combined in one
    // run.
    list->path = argument + 1;
    return true;
}

// "/etc/a.conf" gives "a.conf", and a path without a slash comes back whole.
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows links, so a dangling link counts as absent, and so does a path that cannot be
// looked up for lack of permission. A folder counts as present.
bool exists(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

void printBanner() {
    std::printf("%s%s. Version %s build #%d, compiled %s, %s\n", PRODUCT_NAME, PLATFORM, VERSION, BUILD_NUMBER,
                __DATE__, __TIME__);
    // Standard output is buffered when it is a pipe or a file; flushing brings the banner out
    // ahead of later output written by other means.
    std::fflush(stdout);
}

void logBanner(LyrLog& log) {
    log.write(true, 3, "Vexadyne Anti-Virus On-Demand Scanner for %s%s. Version %s build #%d, compiled %s, %s", "",
              PLATFORM, VERSION, BUILD_NUMBER, __DATE__, __TIME__);
}

void printUsage(const char* program) {
    printBanner();
    std::printf("%s [-options] [scan_dir]\n", program);
    for (const auto& line : USAGE) std::printf("%s%s\n", line[0], line[1]);
    std::fflush(stdout);
}

bool parseLogLevel(const char* text, int32_t* level) {
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    for (const char* q = p; *q != '\0'; ++q)
        if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
    if (*text != '\0' && *p == '\0') return false;  // a sign alone
    errno = 0;
    // Empty text counts as 0. A number too long for long long comes back from strtoll as its
    // nearest limit, so the two clamps below catch it without a look at errno.
    long long value = *text == '\0' ? 0 : std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    // After clamping, a limit can mean a number out of range, so both limits are refused:
    // 99999999999 becomes 2147483647 and fails, and 2147483646 is the greatest level accepted.
    // Negative values such as -5 pass.
    if (value == INT_MAX || value == INT_MIN) return false;
    *level = static_cast<int32_t>(value);
    return true;
}

// The caller must pass a non-null argument for the letters that take a value; getopt ensures this
// through the colons in OPTIONS.
std::string applyOption(ScannerConfig& config, int letter, const char* argument, LogLevelOption& level) {
    ScanSettings& settings = config.settings;
    switch (letter) {
    case 'e':
        if (!applyLetters(argument, [&](int l, bool on) { return engineLetter(config, l, on); }))
            return "Invalid -e option";
        break;
    case 'x':
        if (!applyLetters(argument, [&](int l, bool on) { return displayLetter(config, l, on); }))
            return "Invalid -x option";
        break;
    case 'm':
        if (!applyLetters(argument, [&](int l, bool on) { return reportLetter(config, l, on); }))
            return "Invalid -m option";
        break;
    case 'i':
        // Only the first character counts, so "12" selects mode 1. An empty value fails the first
        // comparison, and applyCureMode is called only with 0 to 4.
        if (argument[0] < '0' || argument[0] > '4' || !applyCureMode(settings, argument[0] - '0'))
            return "Invalid -i option";
        break;
    case 'p':
        if (!listFileOption(config, argument)) return "Invalid -p option";
        break;
    case '@':
        config.pathListFile = argument;
        break;
    case 'g':
        settings.virusListFile = argument;
        break;
    case 'j': {
        int32_t value = 0;
        if (!parseLogLevel(argument, &value)) return "Invalid -j option";
        // A later -j replaces an earlier one. The flag is needed because 0 is itself a level that
        // can be given.
        level.given = true;
        level.level = value;
        break;
    }
    case 'R':
    case 'r':
        settings.recursion = letter == 'R';
        break;
    case 'S':
    case 's':
        settings.followSymlinks = letter == 'S';
        break;
    case 'l':
        settings.localFs = true;
        break;
    case 'W':
        config.middlewareSocket = argument;
        break;
    // The letters already handled in the first pass, such as c, o and q, arrive here again and
    // must be ignored.
    default:
        break;
    }
    return "";
}

std::vector<std::string> defaultConfigFiles() {
    std::vector<std::string> files;
    const std::string setupPath = LyrConfig::AppSetup::path();
    std::string defaultFile;
    try {
        LyrConfig::AppSetup setup(0, setupPath, false);
        setup.load();
        defaultFile = setup.defaultConfig;
    } catch (const LyrConfig::ConfigError& error) {
        std::cerr << "Cannot load the application setup file " << setupPath << " : " << error.message << std::endl;
        // An unreadable setup is reported but does not end the process here; the caller gets an
        // empty list and goes on to load it.
        return files;
    }
    if (!exists(defaultFile)) {
        std::cerr << defaultFile << "  config file is not found" << std::endl;
        std::exit(EXIT_SETUP_MISSING);
    }
    files.push_back(defaultFile);
    // The home folder comes from the user database by real user id and not from HOME, so the
    // environment cannot change which file is read.
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr || user->pw_dir == nullptr) {
        std::cerr << "Unable to resolve user home directory" << std::endl;
        std::exit(EXIT_FAILURE_30);
    }
    std::string userFile = user->pw_dir;
    if (userFile.empty() || userFile.back() != '/') userFile += "/";
    // The user's file must have the default file's base name: with home "/home/u" and default
    // "/etc/a.conf" it is "a.conf" in USER_FOLDER under "/home/u".
    userFile += USER_FOLDER + baseName(defaultFile);
    // It goes after the default file so that its values override. A missing user file is normal
    // and gives no message.
    if (exists(userFile)) files.push_back(userFile);
    return files;
}

}  // namespace ScannerCli
