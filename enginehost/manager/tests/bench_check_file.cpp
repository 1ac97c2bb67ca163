// CheckFile round trips through the engine manager's local scan server (one
// connection, no cache) against the engine's own scanFile of the same small
// files in this process, in alternating rounds. Run: ./suite bench bench_check_file
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine_manager.h"
#include "kit_bases_dir.h"
#include "server_local_glue.h"
#include "testsupport/ratio_line.h"
#include "testsupport/tempdir.h"
#include "wrapper/lyrav_engine.h"

namespace {

// Both passes walk this one list, so they scan the same files in the same order.
std::vector<std::string> g_files;
// Borrowed from the unique_ptr in main, which outlives the measurement.
LyrAvEngine* g_direct = nullptr;

// One pass over the files through the scan server; false when a call failed.
bool checkFilePass() {
    for (const std::string& path : g_files) {
        ScanResultWire result{};
        int16_t rpcStatus = 0;
        // Uses the same option 0x40 as directPass; checkFileOptions keeps that bit, so both
        // engines scan with equal options. With 0 seconds no alarm is armed.
        if (LocalServer_CheckFile(path.c_str(), 0, 0x40, 0, &result, &rpcStatus) != RPC_OK) return false;
        // Each reply owns its strings, so they are released per file, inside the timed span.
        ScanResultWire_Free(&result);
    }
    return true;
}

// Shares the signature of checkFilePass so that secondsOf can time either one.
bool directPass() {
    for (const std::string& path : g_files) {
        ScanResult result;
        // Keeps the result in use, so the optimizer cannot drop it.
        benchmark::DoNotOptimize(g_direct->scanFile(path.c_str(), 0x40, &result));
    }
    return true;
}

double secondsOf(bool (*pass)(), bool* ok) {
    const auto start = std::chrono::steady_clock::now();
    // ok is only ever cleared, so one failed pass still shows after later ones succeed.
    if (!pass()) *ok = false;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy because it sorts. An even count averages the middle two, so {1, 2, 4, 9} gives 3;
// an empty vector is not allowed.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Both sides in alternating rounds (the side that goes first alternates
// too), so a change of the machine's load meets both alike; medians.
bool measure() {
    const int rounds = testsupport::benchScale(15, 5);
    bool ok = true;
    secondsOf(directPass, &ok);  // warm: the files in the page cache, the worker forked
    secondsOf(checkFilePass, &ok);
    std::vector<double> direct, server, ratios;
    for (int round = 0; round < rounds && ok; ++round) {
        double d = 0, s = 0;
        if (round % 2 == 0) {
            d = secondsOf(directPass, &ok);
            s = secondsOf(checkFilePass, &ok);
        } else {
            s = secondsOf(checkFilePass, &ok);
            d = secondsOf(directPass, &ok);
        }
        direct.push_back(d);
        server.push_back(s);
        // Pairs two times taken right after each other, so a slow drift of the load affects this
        // ratio less than one across rounds.
        ratios.push_back(s / d);
    }
    // Has to come before the medians: a failed warm-up leaves the vectors empty.
    if (!ok) {
        std::fprintf(stderr, "CheckFile failed\n");
        return false;
    }
    // Turns seconds per pass into microseconds per file: 0.5 s over 1000 files is 0.5 * 1e6 / 1000
    // = 500.
    const double perFile = 1e6 / double(g_files.size());
    const double d = median(direct), s = median(server);
    std::printf("%zu files, median of %d alternating rounds\n", g_files.size(), rounds);
    std::printf("in-process scan:          %8.1f us per file\n", d * perFile);
    std::printf("CheckFile (scan server):  %8.1f us per file\n", s * perFile);
    std::printf("CheckFile / in-process:   %.2fx (median of the rounds' ratios %.2fx, lowest %.2fx)\n", s / d,
                median(ratios), *std::min_element(ratios.begin(), ratios.end()));
    testsupport::printRatioLine("bench_check_file",
                                "CheckFile of " + std::to_string(g_files.size()) +
                                    " files through the scan server / in-process scan",
                                s / d, "i386");
    return true;
}

// Runs a command and waits for it; true only for a normal exit with code 0. argv[0] must be a
// path, as execv does not search PATH.
bool run(const std::vector<std::string>& argv) {
    pid_t child = fork();
    if (child == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RpcInstance* clientInstance(const std::string& path) {
    RpcInstance* instance = nullptr;
    RPC_NewInstance(&instance);
    RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, path.c_str());
    return instance;
}

}  // namespace

int main() {
    testsupport::TempDir dir;
    // Set before anything is forked, so that the child processes inherit it.
    setenv("TMP", dir.path().c_str(), 1);
    const std::string bases = dir.file("bases");
    const std::string corpus = dir.file("corpus");
    basekit::writeKitBasesDirectory(bases, basekit::kitModuleDir());
    if (!run({LYR_BINARY_DIR "/testkit/driver/lyrkit_corpus", corpus, "1000", "8"})) {
        std::fprintf(stderr, "cannot write the corpus\n");
        return 1;
    }
    if (DIR* d = opendir(corpus.c_str())) {
        // Leaves out "." and ".." along with hidden files.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') g_files.push_back(corpus + "/" + e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting gives each run the same sequence.
    std::sort(g_files.begin(), g_files.end());

    startEngineManager();
    const ManagerClientOps* manager = nullptr;
    Manager_CreateClient(&manager);
    manager->attach(clientInstance(engineManagerSocketPath()));
    int16_t status16 = 0;
    // Null folders become empty strings in the manager: no cache, so each CheckFile really scans,
    // and no backup copies.
    Manager_Init(nullptr, nullptr, 0, 0, &status16);
    ManagerBasesRecord record{};
    int32_t status = 0;
    char* error = nullptr;
    Manager_LoadBases(bases.c_str(), 0, &record, &status, &error, &status16);
    char* local = nullptr;
    char* text = nullptr;
    Manager_GetLocalServer(&local, &status, &text, &status16);
    // A failed LoadBases shows up here too, because GetLocalServer then gives a text and no path.
    if (local == nullptr) {
        std::fprintf(stderr, "no local scan server: %s\n", text ? text : "");
        stopEngineManager();
        return 1;
    }
    const LocalServerClientOps* client = nullptr;
    LocalServer_CreateClient(&client);
    client->attach(clientInstance(local));

    std::unique_ptr<LyrAvEngine> direct(new LyrAvEngine());  // after the fork: one engine per process
    direct->loadBases(bases.c_str());
    g_direct = direct.get();

    const bool measured = measure();

    client->release();
    manager->release();
    stopEngineManager();
    // These reply strings are the caller's to release; free accepts the ones that stayed null.
    free(record.text);
    free(error);
    free(local);
    free(text);
    return measured ? 0 : 1;
}
