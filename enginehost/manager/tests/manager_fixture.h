// A monitor-side test process: the kit's bases and samples in a private
// folder, TMP pointing there, the engine manager started through the real
// entry points and reached through the glue's clients.
#ifndef LYR_MANAGER_TESTS_MANAGER_FIXTURE_H
#define LYR_MANAGER_TESTS_MANAGER_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "engine_manager.h"
#include "server_local_glue.h"
#include "testsupport/tempdir.h"

namespace managertest {

struct Completion {
    std::string path;
    int32_t reserved = 0;
    ScanResultWire result{};  // texts owned here
    int rpcStatus = -1;
};

class ManagerProcess : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the manager and attaches the manager client.
    void startManager();
    int16_t init(const char* backup = nullptr, const char* vetDb = nullptr);
    // LoadBases; answers the status and fills the record and error text.
    int32_t loadBases(const std::string& folder, int16_t variant = 0, ManagerBasesRecord* record = nullptr,
                      std::string* errorText = nullptr);
    // GetLocalServer; the path ("" when none), status and text.
    std::string getLocalServer(int32_t* status = nullptr, std::string* text = nullptr);
    // Attaches the synchronous and asynchronous clients to the scan server at path.
    void attachLocal(const std::string& path);
    void detachLocal();

    ScanResultWire check(const std::string& path, int32_t flags = 0, int32_t seconds = 0, int16_t* rpcStatus = nullptr,
                         int* code = nullptr);
    int32_t checkAsync(const std::string& path, int32_t reserved, int32_t flags = 0);
    // Polls until the completion of path arrived (bounded).
    Completion waitCompletion(const std::string& path);
    // The pid that acknowledged a pending call, found without signalling it.
    pid_t workerOf(int32_t callNumber);
    // Waits until the worker has the file open, that is, it is scanning.
    bool waitScanning(pid_t worker, const std::string& path);
    // Submits path (archives on) and waits until its worker scans it;
    // answers the worker, 0 when it never started.
    pid_t startScanning(const std::string& path, int32_t reserved, int32_t* callNumber);
    // Cancels a call of path once its worker scans it; its completion.
    Completion cancelWhileScanning(const std::string& path, int32_t reserved);

    std::string bases() const { return m_Dir.file("bases"); }
    std::string sample(const std::string& name) const { return m_Dir.file("samples") + "/" + name; }
    std::string file(const std::string& name) const { return m_Dir.file(name); }
    // A zip of many entries that keeps the engine busy for about a second per part.
    std::string slowSample(int parts = 4);

    testsupport::TempDir m_Dir;
    bool m_LocalAttached = false;
};

// Every process below this one (reaping the orphans that came back).
std::vector<pid_t> descendants();
bool waitNoDescendants();
// Waits until no process has that id (a negative id: that process group).
bool waitGone(pid_t pid);

}  // namespace managertest

#endif
