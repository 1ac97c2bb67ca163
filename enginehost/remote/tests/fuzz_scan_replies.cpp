// Arbitrary daemon replies to a scan (the first byte picks the command and the
// transport), fed through a socket pair to a session in asynchronous mode.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "enginehost/remote/scan_client.h"

namespace {

// The lambda behind the static runs once per process. The folder array is static as well, so the
// exit handler, which has to be a plain function without captures, can still reach it.
const std::string& scannedFile() {
    static const std::string path = [] {
        static char folder[] = "/tmp/lyrfuzzXXXXXX";
        if (::mkdtemp(folder) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return std::string(folder) + "/scanned";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 60000) return 0;
    const std::string& path = scannedFile();
    // Written anew for each input, because a reply that carries cured content can replace what the
    // file holds.
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputs("scanned content", f);
        std::fclose(f);
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    ScanClient* client = ScanClient::create(64, 1, 1, ScanClient::ASYNC);
    client->fd = pair[0];
    if (data[0] & 2) client->mode |= ScanClient::OVER_TCP;
    DaemonScanResult result;
    uint32_t answer;
    // Both low bits set give a noop over TCP, anything else a scan: a first byte of 6 scans over
    // TCP with COUNTS_ONLY, 5 does so without TCP.
    switch (data[0] & 3) {
    case 3: answer = ScanClient::noop(client); break;
    default: answer = ScanClient::scan(client, path.c_str(), &result, data[0] & 0x4 ? ScanClient::COUNTS_ONLY : 0,
                                       [](int, const char*) {});
    }
    if (answer == REMOTE_IN_PROGRESS) {
        size_t offset = 1;
        for (int steps = 0; client->busy() && steps < 10000; ++steps) {
            if (client->direction == ScanClient::SENDING) {
                ScanClient::step(client);
                char sink[65536];
                // Takes out what the session sent so the socket cannot fill up; MSG_DONTWAIT ends
                // the loop when nothing is left.
                while (::recv(pair[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
                }
                continue;
            }
            if (offset < size) {
                // A chunk's first byte also sets its length, 1 to 97: 200 gives 1 + 200 % 97 = 7,
                // cut to what remains.
                const size_t chunk = std::min<size_t>(size - offset, 1 + data[offset] % 97);
                if (::send(pair[1], data + offset, chunk, MSG_NOSIGNAL) < 0) break;
                offset += chunk;
            } else if (pair[1] >= 0) {
                ::close(pair[1]);
                // The close shows the session an end of stream; -1 keeps the descriptor from being
                // closed again below.
                pair[1] = -1;
            }
            ScanClient::step(client);
        }
    }
    freeDaemonScanResult(&result);
    ScanClient::destroy(client);
    if (pair[1] >= 0) ::close(pair[1]);
    return 0;
}
