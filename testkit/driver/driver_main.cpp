// lyrscan-driver: scans files, folders and disk devices with the engine
// wrapper and the suite's test bases, one verdict line per object.
//
// Exit status: 0 nothing found, 1 something found (infected, cured, warning
// or suspicious), 2 bad usage or the bases did not load, 3 nothing found
// but some paths could not be scanned or were read only in part.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "driver_engine.h"
#include "kit_bases_dir.h"
#include "text/printable.h"
#include "verdict.h"

namespace {

namespace fs = std::filesystem;

// Printed whenever parse returns false. A new option has to be added both here and in parse, and
// the last line has to match what main returns.
const char kUsage[] =
    "usage: lyrscan-driver [options] PATH...\n"
    "  Scans files, folders (recursively) and disk devices (boot records) with the\n"
    "  test bases and prints one verdict line per object.\n"
    "options:\n"
    "  --bases DIR        bases directory (default: the suite's test bases, written when missing)\n"
    "  --set NAME         base set: main (oxr.set), extended (oxr_ext.set), extra (oxr_x.set)\n"
    "  --cure             cure infected files in place (the default only reports)\n"
    "  --stop-at-first    stop examining an object at its first finding\n"
    "  --plain            no archives, packed executables or mail\n"
    "  --builtin-key FILE trust the public key in FILE as the built-in key\n"
    "  --quiet            print only objects with a finding or an error\n"
    "exit status: 0 clean, 1 something found, 2 usage or bases error, 3 some paths not (fully) scanned\n";

// The defaults give a report-only scan with the main set that looks inside containers; parse
// changes them in place.
struct Options {
    std::string bases = LYR_TEST_BASES_DIR;
    // Cleared by --bases, so that main writes the test bases only into the default folder and not
    // into one the user named.
    bool defaultBases = true;
    int set = LYRAV_SET_MAIN;
    uint32_t scan = LYRAV_ARCHIVES | LYRAV_PACKED | LYRAV_SFX | LYRAV_MAIL_BASES | LYRAV_MAIL | LYRAV_HEURISTIC;
    std::string keyFile;
    bool quiet = false;
    std::vector<std::string> paths;
};

// files counts completed scans, with found and partial as separate parts of it. errors counts
// paths that gave no result, including folders that could not be listed.
struct Totals {
    unsigned long files = 0;
    unsigned long found = 0;
    unsigned long errors = 0;
    unsigned long partial = 0;  // scanned, but the engine could not read all of it
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it again as an option or a path. It returns false when the option is the last
        // argument.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--bases") {
            if (!value(options.bases)) return false;
            options.defaultBases = false;
        } else if (arg == "--set") {
            std::string name;
            if (!value(name)) return false;
            if (name == "main") options.set = LYRAV_SET_MAIN;
            else if (name == "extended") options.set = LYRAV_SET_EXTENDED;
            else if (name == "extra") options.set = LYRAV_SET_EXTRA;
            else return false;
        } else if (arg == "--cure") {
            options.scan |= LYRAV_CURE;
        } else if (arg == "--stop-at-first") {
            options.scan |= LYRAV_STOP_AT_FIRST;
        } else if (arg == "--plain") {
            // Clears the container and mail bits only; the heuristic stays on.
            options.scan &= ~uint32_t(LYRAV_ARCHIVES | LYRAV_PACKED | LYRAV_SFX | LYRAV_MAIL_BASES | LYRAV_MAIL);
        } else if (arg == "--builtin-key") {
            if (!value(options.keyFile)) return false;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--") {
            // Everything after "--" is a path, even when it starts with a dash. This loop uses up
            // the arguments and so ends the outer one too.
            for (++i; i < argc; ++i) options.paths.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            // An unknown option is an error and not a path. A single "-" has size 1, misses this
            // branch and is taken as a path.
            return false;
        } else {
            options.paths.push_back(arg);
        }
    }
    return !options.paths.empty();
}

// Turns paths into scans and scans into printed lines and counts. The engine calls back into this
// object during a scan, so the engine and the options must outlive it, and the engine must not
// scan once it is gone.
class Scanner {
public:
    Scanner(DriverEngine& engine, const Options& options) : m_Engine(engine), m_Options(options) {
        engine.onInnerFinding = [this](const ObjectFindings& inner) {
            // An unpacked copy goes by its container's name: the container's
            // own line says it all.
            if (inner.name == m_Current) return;
            // Printed while the scan is still running, so findings inside a container come before
            // the container's own line, even with --quiet. They are not added to the totals, which
            // count scanned objects.
            VerdictInput in;
            in.infected = inner.infected;
            in.cured = inner.cured;
            in.warnings = inner.warnings;
            in.suspicious = inner.suspicious;
            print(verdictLine(inner.name, in));
        };
    }

    void scanPath(const std::string& path) {
        struct stat info;
        // A path named on the command line is followed when it is a link.
        if (::stat(path.c_str(), &info) != 0) {
            // Saved first, since the calls that follow may change errno.
            const int cause = errno;
            if (cause == EACCES) error(path, LyrAVerror::text(LYRAV_E_PERMISSION));
            else if (cause == ENOENT || cause == ENOTDIR) error(path, LyrAVerror::text(LYRAV_E_FILE_NOT_FOUND));
            else error(path, std::strerror(cause));
            return;
        }
        if (S_ISDIR(info.st_mode)) {
            scanFolder(path);
        } else if (S_ISBLK(info.st_mode)) {
            scanObject(path, true);
        } else {
            // Whatever is neither a folder nor a block device is handed over as a file, not only
            // regular files.
            scanObject(path, false);
        }
    }

    const Totals& totals() const { return m_Totals; }

private:
    void scanFolder(const std::string& folder) {
        std::vector<std::string> files;
        listFiles(folder, files);
        // Directories are listed in no particular order; sorting makes the output repeatable. The
        // list is complete before the first scan, so files changed by a cure cannot disturb the
        // walk.
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) scanObject(file, false);
    }

    // The regular files below a folder. A folder that cannot be listed is
    // named as not scanned and the walk goes on with the rest.
    void listFiles(const std::string& folder, std::vector<std::string>& files) {
        std::vector<std::string> folders;
        // The overloads taking ec report failures through it instead of throwing, so one
        // unreadable folder cannot end the run.
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // Symbolic links are not followed: a folder may link to itself.
            const fs::file_status status = it->symlink_status(ec);
            // Leaves before the loop's increment can overwrite ec, so the error is still there to
            // be reported below.
            if (ec) break;
            if (fs::is_directory(status)) folders.push_back(it->path().string());
            else if (fs::is_regular_file(status)) files.push_back(it->path().string());
        }
        if (ec) error(folder, ec.message());
        // Subfolders are walked after this folder has been read. Those found before an error are
        // still visited, and so are the files already collected.
        for (const std::string& sub : folders) listFiles(sub, files);
    }

    void scanObject(const std::string& path, bool disk) {
        ScanResult result;
        // Has to be set before the scan, because the inner-finding callback compares names with
        // it. startScan then drops what the previous object left in the engine, also when that
        // scan ended in an exception.
        m_Current = path;
        m_Engine.startScan();
        try {
            if (disk)
                m_Engine.scanDisk(path.c_str(), m_Options.scan, &result);
            else
                m_Engine.scanFile(path.c_str(), m_Options.scan, &result);
        } catch (const LyrAVerror& e) {
            // Counted under errors and not under files, as no result was obtained.
            error(path, e.what());
            return;
        }
        ++m_Totals.files;
        VerdictInput in;
        in.infected = result.infected;
        in.cured = result.cured;
        in.warnings = result.warnings;
        in.suspicious = result.suspicious;
        in.flags = result.flags;
        // An entry that was never examined leaves the object not fully scanned.
        if (m_Engine.innerUnexamined) in.flags |= LYRAV_R_IO_ERROR;
        const bool found = isFinding(in);
        // A finding outranks an incomplete read: an object with both counts as found only, though
        // its flags still go to the verdict line.
        const bool partial = !found && (in.flags & LYRAV_R_IO_ERROR) != 0;
        if (found) ++m_Totals.found;
        if (partial) ++m_Totals.partial;
        // --quiet drops only the lines of objects that were read fully and had no finding.
        if (found || partial || !m_Options.quiet) print(verdictLine(path, in));
    }

    // Every path or folder that gives no result passes through here, so the count that leads to
    // exit status 3 agrees with the printed lines.
    void error(const std::string& path, const std::string& text) {
        ++m_Totals.errors;
        print(path + ": not scanned: " + text);
    }

    // Names come from file names, archive entries and the bases: printed
    // escaped, so a newline in a name cannot forge a verdict line.
    void print(const std::string& line) { std::printf("%s\n", printable(line).c_str()); }

    DriverEngine& m_Engine;
    const Options& m_Options;
    Totals m_Totals;
    std::string m_Current;
};

// Fails only when the file cannot be opened. Line ends and spaces at the end are cut, since an
// editor often adds a newline that is not part of the key.
bool readKey(const std::string& path, std::string& key) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    key.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ')) key.pop_back();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        if (!options.keyFile.empty()) {
            std::string key;
            if (!readKey(options.keyFile, key)) {
                std::fprintf(stderr, "lyrscan-driver: cannot read the key file %s\n", options.keyFile.c_str());
                return 2;
            }
            // Called on the class, before an engine exists and before the bases are loaded.
            LyrAvEngine::installBuiltinKey(key.c_str());
        }
        std::error_code ec;
        // oxr.set stands for the whole set: if it is there, nothing is written. A failed check
        // also counts as missing, and an error while writing ends in the handler below with status
        // 2.
        if (options.defaultBases && !fs::exists(fs::path(options.bases) / "oxr.set", ec))
            basekit::writeKitBasesDirectory(options.bases, basekit::kitModuleDir());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lyrscan-driver: %s\n", e.what());
        return 2;
    }

    DriverEngine engine;
    try {
        engine.loadBases(options.bases.c_str(), 0, nullptr, options.set);
    } catch (const LyrAVerror& e) {
        std::fprintf(stderr, "lyrscan-driver: the bases in %s did not load: %s\n", options.bases.c_str(), e.what());
        return 2;
    }
    Scanner scanner(engine, options);
    for (const std::string& path : options.paths) scanner.scanPath(path);
    const Totals& totals = scanner.totals();
    std::fprintf(stderr, "lyrscan-driver: %lu scanned, %lu with findings, %lu not fully scanned, %lu not scanned\n",
                 totals.files, totals.found, totals.partial, totals.errors);
    // Findings take precedence: one finding and two paths not scanned give 1, the two paths alone
    // give 3.
    if (totals.found != 0) return 1;
    return totals.errors != 0 || totals.partial != 0 ? 3 : 0;
}
