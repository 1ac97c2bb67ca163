// bench_diff_routes [BYTES]: a base two versions behind (32 MB by default,
// 4 MB in a short run asked by LYR_BENCH_QUICK)
// brought up to date through its chain of two differences, beside the plain
// download of the new version, both from nginx on loopback through the
// Updater. Reports the best of three runs of each, the bytes each fetched
// (nginx's access log) and their ratios.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/digests.h"
#include "difffixtures.h"
#include "netservers.h"
#include "passfixture.h"
#include "testsupport/tempdir.h"
#include "unpack/basediff.h"
#include "unpackfixtures.h"
#include "updater.h"
#include "verify/sig6.h"

namespace {

namespace fs = std::filesystem;
using VXUPD::Bytes;
using VXUPD::STRING;

// Truncates an existing file, which lets each round put the old base back over whatever is there.
void put(const fs::path& path, const Bytes& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

Bytes read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The next version: a few hundred records changed here and there.
Bytes nextVersion(const Bytes& from, uint32_t seed) {
    Bytes to = from;
    const Bytes noise = updkit::randomBytes(200 * 64, seed);
    for (size_t i = 0; i < 200; ++i) {
        // The step size / 200 spreads the records over the whole base, and the seed shifts the
        // start so that two versions change different places. The modulus leaves room for the 64
        // bytes of a record, so the base must be longer than 64. With 65536 bytes and seed 2,
        // record 1 lands at 15838 + 327 = 16165.
        const size_t at = (size_t(seed) * 7919 + i * (to.size() / 200)) % (to.size() - 64);
        std::copy(noise.begin() + long(i * 64), noise.begin() + long(i * 64 + 64), to.begin() + long(at));
    }
    return to;
}

// body_bytes_sent of every request logged after the first `skip` lines, and their count.
uint64_t bytesServed(const std::string& log, size_t skip, size_t& requests) {
    std::istringstream lines(testsupport::readFile(log));
    std::string line;
    uint64_t total = 0;
    size_t index = 0;
    requests = 0;
    while (std::getline(lines, line)) {
        // Skipping the lines counted before a run leaves the requests of that run, since the log
        // keeps growing across rounds.
        if (index++ < skip) continue;
        std::istringstream fields(line);
        std::string connection, status, uri;
        uint64_t bytes = 0;
        fields >> connection >> status >> uri >> bytes;
        total += bytes;
        ++requests;
    }
    return total;
}

size_t logLines(const std::string& log) {
    std::istringstream lines(testsupport::readFile(log));
    std::string line;
    size_t n = 0;
    while (std::getline(lines, line)) ++n;
    return n;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const char* quick = std::getenv("LYR_BENCH_QUICK");
    const bool shortRun = quick != nullptr && *quick != '\0' && std::string(quick) != "0";
    // The shift belongs to the default alone: an argument is taken as bytes, while 4 becomes
    // 4194304. Text that is no number gives 0 and a negative number turns huge, so both end in the
    // usage message.
    const size_t size = argc > 1 ? size_t(std::atol(argv[1])) : size_t(shortRun ? 4 : 32) << 20;
    if (size < 1 << 16 || size > size_t(256) << 20) {
        std::fprintf(stderr, "usage: bench_diff_routes [BYTES, 65536 to 268435456]\n");
        return 2;
    }
    testsupport::TempDir dir;
    const fs::path docroot = dir.path() / "docroot", product = dir.path() / "product";
    const fs::path tmp = dir.path() / "work/temporaryFolder/bases";

    const Bytes v1 = updkit::baseLikeBytes(size, 11);
    const Bytes v2 = nextVersion(v1, 2), v3 = nextVersion(v2, 3);
    const Bytes noTrailer;
    // A difference is named after the digest of the version it starts from. v1 therefore leads to
    // v2 and v2 to v3, and with no file from v1 straight to v3 the updater has to follow both
    // steps.
    put(docroot / ("diffs/bases/base.avc." + VXUPD::extensionFromDigest(updkit::md5Of(v1))),
        updkit::diffRecord(v1, v2, VXUPD::kDiffLzmaTable, noTrailer, size, 1));
    put(docroot / ("diffs/bases/base.avc." + VXUPD::extensionFromDigest(updkit::md5Of(v2))),
        updkit::diffRecord(v2, v3, VXUPD::kDiffLzmaTable, noTrailer, size, 1));
    // The plain path holds the newest version alone, which is what the full download fetches.
    put(docroot / "bases/base.avc", v3);

    netservers::Nginx server((dir.path() / "nginx").string(), docroot.string());
    if (!server.start()) {
        std::fprintf(stderr, "bench_diff_routes: nginx: %s\n", server.error().c_str());
        return 1;
    }
    passtest::Host host(nullptr);
    passtest::EventJournal journal;
    host.settings.temporaryFolder = (dir.path() / "work").string() + "/";
    host.settings.folderVariables = {{"%BaseFolder%", product.string() + "/"}};
    VXUPD::Updater updater(&host, &journal, nullptr);
    updater.sources.add(VXUPD::SOURCE_USER_URL, "http://127.0.0.1:" + std::to_string(server.port()) + "/", false,
                        "diffs/");
    VXUPD::SignatureChecker checker(nullptr);
    VXUPD::FileInfo entry("base.avc", "bases/");
    entry.localPath = product.string() + "/";
    // Digest and size describe v3, so both routes are held to the same result.
    entry.md5 = updkit::md5Of(v3);
    entry.size = int(v3.size());
    const STRING local((product / "base.avc").string()), folder(tmp.string() + "/");

    double routeBest = 0, plainBest = 0;
    uint64_t routeBytes = 0, plainBytes = 0;
    size_t routeRequests = 0, plainRequests = 0;
    for (int round = 0; round < 3; ++round) {
        // Each round starts from an empty temporary folder and a v1 base, so nothing fetched or
        // built earlier can shorten the run.
        fs::remove_all(tmp);
        put(product / "base.avc", v1);
        size_t skip = logLines(server.accessLog());
        auto start = std::chrono::steady_clock::now();
        const int routeResult = updater.downloadFileDifference(local, entry, folder, checker);
        // The time is taken before the result is read back, which keeps the comparison with v3 out
        // of the measurement.
        const double route = seconds(start);
        // A route that ends with other content than v3 stops the benchmark, so a fast but wrong
        // result is not reported.
        if (routeResult != 0 || read(tmp / "base.avc") != v3) {
            std::fprintf(stderr, "bench_diff_routes: the chain gave %d\n", routeResult);
            return 1;
        }
        routeBytes = bytesServed(server.accessLog(), skip, routeRequests);

        fs::remove_all(tmp);
        // The folder is emptied and the log counted again, so the plain download can neither reuse
        // the chain's file nor be charged with its requests.
        skip = logLines(server.accessLog());
        start = std::chrono::steady_clock::now();
        const int plainResult = updater.downloadAndCheck(entry, folder, checker);
        const double plain = seconds(start);
        if (plainResult != 0 || read(tmp / "base.avc") != v3) {
            std::fprintf(stderr, "bench_diff_routes: the plain download gave %d\n", plainResult);
            return 1;
        }
        plainBytes = bytesServed(server.accessLog(), skip, plainRequests);
        // The best times start at 0, so round 0 has to set them without comparing. The byte and
        // request counts are overwritten each round, and those printed come from the last one.
        if (round == 0 || route < routeBest) routeBest = route;
        if (round == 0 || plain < plainBest) plainBest = plain;
    }

    const double byteRatio = double(routeBytes) / double(plainBytes);
    // This divides the two best times, which may come from different rounds.
    const double timeRatio = routeBest / plainBest;
    std::printf("base: %.1f MB, two versions behind\n", double(size) / 1048576.0);
    std::printf("difference chain: %.3f s, %llu bytes in %zu requests\n", routeBest,
                static_cast<unsigned long long>(routeBytes), routeRequests);
    std::printf("plain download:   %.3f s, %llu bytes in %zu requests\n", plainBest,
                static_cast<unsigned long long>(plainBytes), plainRequests);
    std::printf("ratio bytes chain / plain: %.4f (aim: at most 0.10)\n", byteRatio);
    std::printf("ratio time chain / plain:  %.2f (aim: at most 1.5)\n", timeRatio);
    // Lines with fields parted by bars, for a program to read. The aims above are printed but not
    // enforced: the exit code is 0 whatever the ratios are.
    std::printf("RATIO|bench_diff_routes|bytes fetched, chain of two differences / plain download|%.6f|i386\n",
                byteRatio);
    std::printf("RATIO|bench_diff_routes|time, chain of two differences / plain download|%.3f|i386\n", timeRatio);
    return 0;
}
