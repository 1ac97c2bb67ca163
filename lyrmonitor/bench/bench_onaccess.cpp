// bench_onaccess: what the on-access monitor adds to real file opens. The
// real lyrmonitor runs over the kit's bases on the device stand-in, whose
// fanotify bridge turns every open in a watched tree into a request. In one
// run, with the monitor stopped (the baseline: the bridge allows at once)
// and then running:
//   - one process opens and reads 1,000 small clean files, first and again;
//   - 8 processes each open and read 500 distinct files at once, first and
//     again;
//   - zip archives of 100 small documents, whose scan costs far more than
//     carrying the request to the monitor and back: one process opens 100,
//     then 8 processes open 50 each at once. The openers overlap only when
//     the monitor keeps several scans running.
// Reported: wall times and their ratios to the baseline, the median added
// latency per open, the longest single open wait, and for the archives how
// many times the opens per second of one opener the 8 got. Needs root
// (fanotify, FUSE); anywhere else it says why and does nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit_bases_dir.h"
#include "kit_zip.h"
#include "middleware_standin.h"
#include "monitorconfigfixture.h"
#include "standin.h"
#include "testsupport/program.h"
#include "testsupport/ratio_line.h"
#include "testsupport/tempdir.h"

namespace {

const std::string MONITOR = LYRMONITOR_PROGRAM;
const int SEQUENTIAL_FILES = 1000;
const int PROCESSES = 8;
const int FILES_PER_PROCESS = 500;
const size_t FILE_BYTES = 2048;
const int ARCHIVE_ENTRIES = 100;
const int ARCHIVES_ALONE = 100;
const int ARCHIVES_PER_PROCESS = 50;
const uid_t USER = 1000;
const int BRIDGE_TIMEOUT_SECONDS = 30;

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Open latencies of a run, in microseconds, and its wall time.
struct Run {
    std::vector<double> opens;
    double wallUs = 0;
    int failures = 0;

    double median() const {
        if (opens.empty()) return 0;
        std::vector<double> sorted = opens;
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double longest() const { return opens.empty() ? 0 : *std::max_element(opens.begin(), opens.end()); }
};

// In a child as the desktop user: opens and reads each file, timing the open
// (where a permission event waits); writes one double per file to `out`, a
// negative one for a file that did not open and read.
void openAndReadAll(const std::vector<std::string>& files, int out) {
    if (setgid(USER) != 0 || setuid(USER) != 0) _exit(2);
    std::vector<double> opens;
    opens.reserve(files.size());
    char buffer[FILE_BYTES];
    for (const std::string& path : files) {
        const auto start = Clock::now();
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const double us = microsecondsSince(start);
        const bool read = fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0;
        if (fd >= 0) close(fd);
        opens.push_back(read ? us : -1);
    }
    const char* bytes = reinterpret_cast<const char*>(opens.data());
    size_t left = opens.size() * sizeof(double);
    while (left > 0) {
        const ssize_t put = write(out, bytes, left);
        if (put <= 0) _exit(3);
        bytes += put;
        left -= size_t(put);
    }
    _exit(0);
}

// Runs one opener per list at once (they start together) and collects them.
Run openConcurrently(const std::vector<std::vector<std::string>>& lists) {
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<pid_t> children;
    std::vector<int> results;
    for (const auto& files : lists) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const pid_t child = fork();
        if (child < 0) throw std::runtime_error("fork");
        if (child == 0) {
            close(go[1]);
            close(out[0]);
            char byte;
            if (::read(go[0], &byte, 1) != 0) _exit(4);  // the start: the write end closes
            openAndReadAll(files, out[1]);
        }
        close(out[1]);
        children.push_back(child);
        results.push_back(out[0]);
    }
    close(go[0]);
    const auto start = Clock::now();
    close(go[1]);
    Run run;
    for (size_t i = 0; i < children.size(); ++i) {
        // Each child's results fit in its pipe, so it ends without a reader.
        int status = 0;
        waitpid(children[i], &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("an opener failed");
    }
    run.wallUs = microsecondsSince(start);
    for (int fd : results) {
        double us = 0;
        while (::read(fd, &us, sizeof us) == ssize_t(sizeof us)) {
            if (us < 0)
                ++run.failures;
            else
                run.opens.push_back(us);
        }
        close(fd);
    }
    return run;
}

// The files of each workload: one list per opener.
struct Workload {
    std::vector<std::string> sequential;
    std::vector<std::vector<std::string>> parallel;
    std::vector<std::string> archivesAlone;
    std::vector<std::vector<std::string>> archivesAtOnce;
};

struct Measurements {
    Run sequentialFirst, sequentialAgain, parallelFirst, parallelAgain, archivesAlone, archivesAtOnce;
};

Measurements measure(const Workload& files) {
    Measurements m;
    m.sequentialFirst = openConcurrently({files.sequential});
    m.sequentialAgain = openConcurrently({files.sequential});
    m.parallelFirst = openConcurrently(files.parallel);
    m.parallelAgain = openConcurrently(files.parallel);
    m.archivesAlone = openConcurrently({files.archivesAlone});
    m.archivesAtOnce = openConcurrently(files.archivesAtOnce);
    return m;
}

// A small text document, different for every folder and number.
std::string document(const std::string& folder, int number) {
    std::string text;
    while (text.size() < FILE_BYTES)
        text += folder + " line " + std::to_string(text.size()) + " of a plain document number " +
                std::to_string(number) + "\n";
    text.resize(FILE_BYTES);
    return text;
}

// A zip archive of distinct documents.
std::string archive(const std::string& folder, int number) {
    lyrkit::ZipWriter zip;
    for (int entry = 0; entry < ARCHIVE_ENTRIES; ++entry)
        zip.add("d" + std::to_string(entry) + ".txt", document(folder + "/" + std::to_string(entry), number));
    return zip.finish();
}

// Writes `count` files made by `content`, readable by the user.
std::vector<std::string> writeFiles(const std::string& folder, int count, const char* extension,
                                    std::string (*content)(const std::string&, int)) {
    std::filesystem::create_directories(folder);
    chmod(folder.c_str(), 0755);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%04d.%s", i, extension);
        const std::string path = folder + name;
        testsupport::writeFile(path, content(folder, i));
        chmod(path.c_str(), 0644);
        files.push_back(path);
    }
    return files;
}

template <typename Done>
bool waitUntil(Done done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

double ms(double us) {
    return us / 1000.0;
}

void printRun(const char* name, const Run& base, const Run& monitored) {
    std::printf("%-30s %10.1f %10.1f %7.2fx %10.3f %10.3f %10.3f %10.3f\n", name, ms(base.wallUs),
                ms(monitored.wallUs), monitored.wallUs / base.wallUs, ms(base.median()),
                ms(monitored.median()), ms(monitored.median() - base.median()), ms(monitored.longest()));
    if (base.failures + monitored.failures > 0)
        std::printf("  %d baseline and %d monitored opens failed\n", base.failures, monitored.failures);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string reason = lyrkit::DeviceStandIn::watchUnavailableReason();
    if (!reason.empty()) {
        std::printf("bench_onaccess: skipped: %s\n", reason.c_str());
        return 0;
    }
    // The detached daemon comes back here to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    testsupport::TempDir dir;
    const std::string root = dir.file("root"), watched = dir.file("watched"), bases = dir.file("bases");
    std::filesystem::create_directories(root + "/var/opt/vexadyne");
    std::filesystem::create_directories(dir.file("tmp"));
    std::filesystem::create_directories(watched);
    chmod(dir.file("").c_str(), 0711);  // the user reaches the watched tree
    testsupport::writeFile(root + "/var/opt/vexadyne/applications.setup", "[52]\ndefaultconfig=\n");
    setenv("TMP", dir.file("tmp").c_str(), 1);
    setenv("LYR_SYSTEM_ROOT", root.c_str(), 1);
    basekit::writeKitBasesDirectory(bases, basekit::kitModuleDir());

    lyrkit::DeviceStandIn device(root,
                                 {"--watch", watched, "--timeout", std::to_string(BRIDGE_TIMEOUT_SECONDS)});
    MiddlewareStandIn middleware(dir.file("mw.sock"), dir.file("mw"));
    // Written while no monitor holds the device: allowed at once.
    Workload files;
    files.sequential = writeFiles(watched + "/sequential", SEQUENTIAL_FILES, "txt", document);
    files.archivesAlone = writeFiles(watched + "/archives", ARCHIVES_ALONE, "zip", archive);
    for (int p = 0; p < PROCESSES; ++p) {
        files.parallel.push_back(
            writeFiles(watched + "/parallel" + std::to_string(p), FILES_PER_PROCESS, "txt", document));
        files.archivesAtOnce.push_back(
            writeFiles(watched + "/archives" + std::to_string(p), ARCHIVES_PER_PROCESS, "zip", archive));
    }

    std::printf("bench_onaccess: %d files of %zu bytes, then %d processes x %d files, opened as uid %d\n",
                SEQUENTIAL_FILES, FILE_BYTES, PROCESSES, FILES_PER_PROCESS, int(USER));
    const Measurements baseline = measure(files);

    const int allFiles =
        SEQUENTIAL_FILES + PROCESSES * FILES_PER_PROCESS + ARCHIVES_ALONE + PROCESSES * ARCHIVES_PER_PROCESS;
    monitortest::IniFile ini;
    ini.set("monitor.report", "reportfilename", dir.file("report.log"))
        .set("monitor.report", "reportlevel", "3")
        .set("monitor.path", "pidfile", dir.file("lyrmonitor.pid"))
        .set("path", "basespath", bases)
        .set("monitor.options", "kernelcachesize", std::to_string(allFiles))
        .set("network", "middlewareaddress", dir.file("mw.sock"));
    testsupport::writeFile(dir.file("lyrmonitor.conf"), ini.text());
    testsupport::ProgramOptions options;
    options.folder = dir.file("");
    options.timeoutMs = 30000;
    const auto started = runProgram({MONITOR, "-c", dir.file("lyrmonitor.conf")}, options);
    if (started.status != 0 || !middleware.waitFor("frame 1 monitor_start", 60000)) {
        std::printf("bench_onaccess: lyrmonitor did not start (status %d): %s\n%s\n", started.status,
                    started.err.c_str(), testsupport::readFile(dir.file("report.log")).c_str());
        return 1;
    }
    pid_t daemon = -1;
    {
        std::smatch match;
        const std::string log = testsupport::readFile(dir.file("report.log"));
        if (std::regex_search(log, match, std::regex("Lyrmonitor is started pid=([0-9]+), ")))
            daemon = std::stoi(match[1]);
    }
    const Measurements monitored = measure(files);
    const size_t timeouts = device.records("timeout").size();

    if (daemon > 0) {
        kill(daemon, SIGTERM);
        int status = 0;
        waitUntil([&] { return waitpid(daemon, &status, WNOHANG) == daemon; }, 30);
    }

    std::printf("\n%-30s %10s %10s %8s %10s %10s %10s %10s\n", "run", "base ms", "monitor ms", "ratio",
                "base med", "mon med", "added med", "mon max");
    printRun("1 x 1000 files, first", baseline.sequentialFirst, monitored.sequentialFirst);
    printRun("1 x 1000 files, again", baseline.sequentialAgain, monitored.sequentialAgain);
    printRun("8 x 500 files at once, first", baseline.parallelFirst, monitored.parallelFirst);
    printRun("8 x 500 files at once, again", baseline.parallelAgain, monitored.parallelAgain);
    printRun("1 x 100 archives, first", baseline.archivesAlone, monitored.archivesAlone);
    printRun("8 x 50 archives at once, first", baseline.archivesAtOnce, monitored.archivesAtOnce);
    std::printf("\nlongest single open wait without the monitor: %.3f ms (first), %.3f ms (again)\n",
                ms(baseline.parallelFirst.longest()), ms(baseline.parallelAgain.longest()));
    std::printf(
        "aims once remembered: added median per open under 1 ms (%.3f ms), 8 x 500 under 1.5x (%.2fx)\n",
        ms(monitored.sequentialAgain.median() - baseline.sequentialAgain.median()),
        monitored.parallelAgain.wallUs / baseline.parallelAgain.wallUs);
    // Opens per second of the 8 against one opener; 8 would be every scan
    // running beside the others, 1 one scan at a time.
    const Run& alone = monitored.archivesAlone;
    const Run& atOnce = monitored.archivesAtOnce;
    std::printf(
        "archives: 8 openers at once got %.2fx the opens per second of one; their median open %.2fx one "
        "opener's\n",
        (atOnce.opens.size() / atOnce.wallUs) / (alone.opens.size() / alone.wallUs),
        atOnce.median() / alone.median());
    if (timeouts > 0) std::printf("warning: %zu opens ran into the bridge's time-out\n", timeouts);

    // The baseline is the same opens with the bridge allowing at once.
    const auto ratio = [](const char* what, const Run& base, const Run& watchedRun) {
        testsupport::printRatioLine("bench_onaccess", what,
                                    base.wallUs > 0 ? watchedRun.wallUs / base.wallUs : 0, "i386");
    };
    ratio("1 x 1000 opens, first, monitored / not", baseline.sequentialFirst, monitored.sequentialFirst);
    ratio("1 x 1000 opens, again, monitored / not", baseline.sequentialAgain, monitored.sequentialAgain);
    ratio("8 x 500 opens at once, first, monitored / not", baseline.parallelFirst, monitored.parallelFirst);
    ratio("8 x 500 opens at once, again, monitored / not", baseline.parallelAgain, monitored.parallelAgain);
    ratio("1 x 100 archive opens, monitored / not", baseline.archivesAlone, monitored.archivesAlone);
    ratio("8 x 50 archive opens at once, monitored / not", baseline.archivesAtOnce, monitored.archivesAtOnce);
    return 0;
}
