// Shared pieces of the remote client tests: a private folder, stand-in
// daemons in it, and files to scan.
#ifndef ENGINEHOST_REMOTE_TESTS_REMOTE_FIXTURE_H
#define ENGINEHOST_REMOTE_TESTS_REMOTE_FIXTURE_H

#include <gtest/gtest.h>
#include <poll.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "enginehost/remote/scan_client.h"
#include "scand_standin.h"
#include "testsupport/tempdir.h"

// A complete version-4 greeting line of a script.
inline const char* greeting() { return "send 201 7 4 12 17122026 4000 lyrscand\\r\\n\n"; }

class RemoteTest : public ::testing::Test {
protected:
    RemoteTest() {
        char buffer[PATH_MAX];
        root = ::realpath(dir.path().c_str(), buffer) ? buffer : dir.path().string();
    }

    // A stand-in on a unix socket in the test's folder.
    ScanDaemonStandIn& unixDaemon(const std::string& script, const std::string& name = "d") {
        daemons.push_back(std::make_unique<ScanDaemonStandIn>(socketPath(name), script, root + "/" + name));
        return *daemons.back();
    }
    std::string socketPath(const std::string& name) const { return root + "/" + name + ".sock"; }

    // A stand-in on a free loopback port; its address is "127.0.0.1:PORT".
    ScanDaemonStandIn& tcpDaemon(const std::string& script, const std::string& name = "t") {
        daemons.push_back(std::make_unique<ScanDaemonStandIn>("127.0.0.1:0", script, root + "/" + name));
        return *daemons.back();
    }
    static std::string tcpAddress(const ScanDaemonStandIn& daemon) {
        return "127.0.0.1:" + std::to_string(daemon.port());
    }

    std::string file(const std::string& name, const std::string& data) {
        const std::string path = root + "/" + name;
        testsupport::writeFile(path, data);
        return path;
    }

    testsupport::TempDir dir;
    std::string root;
    std::vector<std::unique_ptr<ScanDaemonStandIn>> daemons;
};

// A session that is destroyed with the test.
struct ClientHolder {
    explicit ClientHolder(ScanClient* c) : client(c) {}
    ~ClientHolder() {
        if (client) ScanClient::destroy(client);
    }
    ScanClient* operator->() const { return client; }
    ScanClient* client;
};

#endif
