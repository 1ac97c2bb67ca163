// CheckFile round trips through the engine manager's local scan server (one
// connection, no cache) against the engine's own scanFile of the same small
// files in this process. Run: ./suite bench bench_check_file
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine_manager.h"
#include "kit_bases_dir.h"
#include "server_local_glue.h"
#include "testsupport/ratio_reporter.h"
#include "testsupport/tempdir.h"
#include "wrapper/lyrav_engine.h"

namespace {

std::vector<std::string> g_files;
LyrAvEngine* g_direct = nullptr;

void BM_CheckFileRoundTrips(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& path : g_files) {
            ScanResultWire result{};
            int16_t rpcStatus = 0;
            if (LocalServer_CheckFile(path.c_str(), 0, 0x40, 0, &result, &rpcStatus) != RPC_OK) {
                state.SkipWithError("CheckFile failed");
                return;
            }
            ScanResultWire_Free(&result);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_files.size()));
}

void BM_DirectScanFile(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& path : g_files) {
            ScanResult result;
            benchmark::DoNotOptimize(g_direct->scanFile(path.c_str(), 0x40, &result));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_files.size()));
}

BENCHMARK(BM_DirectScanFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CheckFileRoundTrips)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

bool run(const std::vector<std::string>& argv) {
    pid_t child = fork();
    if (child == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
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

int main(int argc, char** argv) {
    testsupport::TempDir dir;
    setenv("TMP", dir.path().c_str(), 1);
    const std::string bases = dir.file("bases");
    const std::string corpus = dir.file("corpus");
    basekit::writeKitBasesDirectory(bases, basekit::kitModuleDir());
    if (!run({LYR_BINARY_DIR "/testkit/driver/lyrkit_corpus", corpus, "1000", "8"})) {
        std::fprintf(stderr, "cannot write the corpus\n");
        return 1;
    }
    if (DIR* d = opendir(corpus.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') g_files.push_back(corpus + "/" + e->d_name);
        closedir(d);
    }
    std::sort(g_files.begin(), g_files.end());

    startEngineManager();
    const ManagerClientOps* manager = nullptr;
    Manager_CreateClient(&manager);
    manager->attach(clientInstance(engineManagerSocketPath()));
    int16_t status16 = 0;
    Manager_Init(nullptr, nullptr, 0, 0, &status16);
    ManagerBasesRecord record{};
    int32_t status = 0;
    char* error = nullptr;
    Manager_LoadBases(bases.c_str(), 0, &record, &status, &error, &status16);
    char* local = nullptr;
    char* text = nullptr;
    Manager_GetLocalServer(&local, &status, &text, &status16);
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

    benchmark::Initialize(&argc, argv);
    testsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("%zu files\n", g_files.size());
    reporter.printRatio("BM_CheckFileRoundTrips/min_time:2.000/real_time", "BM_DirectScanFile/min_time:2.000/real_time");
    reporter.printRatioLine("bench_check_file",
                            "CheckFile of " + std::to_string(g_files.size()) +
                                " files through the scan server / in-process scan",
                            "BM_CheckFileRoundTrips", "BM_DirectScanFile", "i386");

    client->release();
    manager->release();
    stopEngineManager();
    free(record.text);
    free(error);
    free(local);
    free(text);
    return 0;
}
