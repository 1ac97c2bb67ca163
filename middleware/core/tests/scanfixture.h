// Scan tasks driven through a dispatcher of the test's own: a listener on a
// private socket in the process's poll loop, the kit's control client
// playing the scanner, and the owner's messages collected in memory.
#ifndef LYR_MIDDLEWARE_TESTS_SCANFIXTURE_H
#define LYR_MIDDLEWARE_TESTS_SCANFIXTURE_H

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "connections.h"
#include "dispatcherfixture.h"
#include "manager.h"
#include "middlewaremethods.h"
#include "scannerevents.h"
#include "startup.h"

namespace mwtest {

// Runs scan tasks against a live dispatcher. The constructor lays out the folders, writes the
// configuration, publishes the dispatcher and opens its listening socket; startTask() then adds a
// task for OWNER, and pump() turns the poll loop until a condition holds. Test and child processes
// meet in the record folder: the test writes steps and signal files there and reads back what was
// recorded under a pid. The dispatcher, its clock and its temporary folder are process-wide, so
// the destructor puts them back for the next test.
class ScanDispatcher : public MyDispatcher {
public:
    using MyDispatcher::clients;
    using MyDispatcher::reapList;
    using MyDispatcher::tasksByPid;
    using MyDispatcher::watchList;
};

inline std::string scannerStandIn() {
    return std::string(LYR_BINARY_DIR) + "/testkit/mwkit/lyrkit_mwclient";
}

class ScanTest : public ::testing::Test {
protected:
    ScanTest() {
        ::chmod(install.root().c_str(), 0755);
        // Modes are set by chmod after creation because create_directory is subject to the umask:
        // with a umask of 022 the folder would come out as 0755, not writable for other users.
        std::filesystem::create_directory(record());
        ::chmod(record().c_str(), 0777);
        std::filesystem::create_directory(temporary());
        std::filesystem::create_directory(bases());
        ::chmod(temporary().c_str(), 01777);
        ::setenv("LYR_SCANNER_RECORD", record().c_str(), 1);
        ::setenv("LYR_UPDATER_RECORD", record().c_str(), 1);
        ::setenv("LYR_RECORD_FILE", signal("script").c_str(), 1);
        // Written before the dispatcher is constructed, so that it starts over this installation's
        // settings.
        install.writeConfig("[network]\nMiddlewareAddress=" + address() + "\n[path]\nBasesPath=" + bases() +
                            "\nVetterDbFile=/v\n[middleware.options]\nScannerExe=" + scannerStandIn() +
                            "\nBasefreshExe=" + scannerStandIn() + "\nMonitorInitdScript=" + LYR_SOURCE_DIR +
                            "/testkit/mwkit/record-args.sh\n[updater.path]\nAVBasesTestPath=" +
                            LYR_SOURCE_DIR + "/testkit/mwkit/basetest.sh\nBackUpPath=/backup\n");
        dispatcher.reset(new ScanDispatcher());
        MyDispatcher::setInstanceForTests(dispatcher.get());
        registerMessageTable(*dispatcher);
        MyDispatcher::temporaryFolder = temporary() + "/";
        // The descriptor is kept because the destructor removes the listener from the manager by
        // it.
        listener = createListeningSocket(address());
        ::chmod(address().c_str(), 0777);
        Manager::instance().addListener(new MiddlewareListener(listener));
        // Without an attached client for OWNER, sendToUser() and notifyOwner() would drop the
        // owner's messages instead of queueing them.
        dispatcher->registerClient(OWNER, &owner);
    }
    ~ScanTest() override {
        // Every scanner ends and every connection goes before the dispatcher.
        for (auto& entry : dispatcher->tasksByPid) ::kill(entry.first, SIGKILL);
        // Killing is not enough: the loop has to run on so that the dispatcher collects the dead
        // children and closed connections leave the manager. The one entry that may remain is the
        // listener, removed next.
        pump([&] { return dispatcher->childCount() == 0 && Manager::instance().size() == 1; });
        Manager::instance().remove(listener);
        MyDispatcher::setInstanceForTests(nullptr);
        MyDispatcher::temporaryFolder = "/tmp/";
        // clock refers to a shared function object, so a time set by one test would otherwise stay
        // in force for the next.
        MyDispatcher::clock = [] { return ::time(nullptr); };
        for (const char* name :
             {"LYR_SCANNER_RECORD", "LYR_UPDATER_RECORD", "LYR_RECORD_FILE", "LYR_BASETEST_OUTPUT"})
            ::unsetenv(name);
    }

    static constexpr uid_t OWNER = 1000;

    std::string address() const { return install.file("mw.sock"); }
    std::string record() const { return install.file("record"); }
    std::string temporary() const { return install.file("tmp"); }
    std::string bases() const { return install.file("bases"); }
    // Pid 321 and kind "info" read the file "321.info" in the record folder.
    std::string recorded(pid_t pid, const std::string& kind) const {
        return readText(record() + "/" + std::to_string(pid) + "." + kind);
    }
    // The "key=value" lines of a scanner's record.
    std::map<std::string, std::string> info(pid_t pid) const {
        std::map<std::string, std::string> values;
        std::istringstream in(recorded(pid, "info"));
        for (std::string line; std::getline(in, line);) {
            // Split at the first "=", so "a=b=c" gives key "a" and value "b=c". Lines without one
            // are skipped, and a repeated key keeps its last value.
            const size_t eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return values;
    }
    // One step per line, each ended by a newline. The mode lets a process under another uid read
    // the file.
    void scannerSteps(const std::vector<std::string>& steps) {
        std::string text;
        for (const std::string& step : steps) text += step + "\n";
        testsupport::writeFile(record() + "/steps", text);
        ::chmod((record() + "/steps").c_str(), 0644);
    }
    std::string signal(const std::string& name) const { return record() + "/" + name; }
    // The signal is the existence of the file; its content is empty. Inside the fixture these
    // members hide the C library's raise() and signal().
    void raise(const std::string& name) const {
        testsupport::writeFile(signal(name), "");
        ::chmod(signal(name).c_str(), 0644);
    }

    // Runs the poll loop until done() holds (checked once per round).
    bool pump(const std::function<bool()>& done, int timeoutMs = 20000) {
        // Forwards the manager's callback to a lambda, which can reach the locals of pump().
        struct Round : Manager::Callback {
            std::function<void()> body;
            void onLoop() override { body(); }
        } round;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool reached = false;
        round.body = [&] {
            // Children are collected before done() is asked, so a condition on them sees the
            // result of this very round.
            dispatcher->onLoop();
            reached = done();
            // The deadline is looked at once per round, so the wait can overrun by the length of a
            // round.
            if (reached || std::chrono::steady_clock::now() > end) Manager::instance().stop();
        };
        Manager& manager = Manager::instance();
        manager.setCallback(&round);
        manager.resume();
        // A condition that already holds returns without entering the loop, which might otherwise
        // sit waiting for an event.
        if (!(reached = done())) manager.run();
        // round lives on this stack frame, so the manager must not keep its address after the
        // return.
        manager.setCallback(nullptr);
        return reached;
    }

    // Null when the dispatcher hands back no task of OWNER with this id.
    std::shared_ptr<ODSInfo> task(int id) {
        std::shared_ptr<ODSInfo> found;
        dispatcher->findUserTask(id, OWNER, found);
        return found;
    }
    std::shared_ptr<ODSInfo> startTask(const OdsSettings& settings = OdsSettings()) {
        return task(dispatcher->addTask(settings, OWNER, OWNER, true));
    }
    bool connected(const ODSInfo& t) const { return t.connection != nullptr; }
    // Stricter than the pid alone: another child still counted by the dispatcher keeps this false.
    bool reaped(pid_t pid) const {
        return dispatcher->tasksByPid.count(pid) == 0 && dispatcher->childCount() == 0;
    }
    bool scannerSaid(pid_t pid, const std::string& text) const {
        return recorded(pid, "out").find(text) != std::string::npos;
    }

    // Members are destroyed from the bottom up: the dispatcher goes before the installation it was
    // built over.
    Installation install;
    std::unique_ptr<ScanDispatcher> dispatcher;
    Collector owner;
    int listener = -1;
};

}  // namespace mwtest

#endif
