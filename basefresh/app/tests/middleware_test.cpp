// basefresh as the real middleware starts it: root asks for an update from
// nginx and its clients follow the run through the relayed events; root can
// stop a run in the middle.
#include <gtest/gtest.h>

#include <set>

#include "daemonfixture.h"
#include "framepeer.h"
#include "netservers.h"
#include "testsupport/program.h"

namespace {

namespace fs = std::filesystem;

// A text member of an event's first value, or "" when it has none.
std::string member(const Response& event, const char* name) {
    // at(0) throws for an event without values. The catch-all turns that, and a value that has no
    // such member or is not text, into "", so the predicates below can ask about events of any
    // shape without ending the test.
    try {
        return event.values.at(0).member(name).as<std::string>();
    } catch (...) {
        return "";
    }
}

// Builds the next version in one folder and lets nginx serve it twice, from the root of www at
// full speed and again under slow/. The middleware is then started with a configuration that names
// the real update program. Tests request runs over the socket and compare bases() with m_Next, or
// with a copy taken earlier.
class BasefreshMiddleware : public mwtest::Daemon {
protected:
    void SetUp() override {
        // The skip returns from SetUp before any folder is made, and gtest then leaves the test
        // body out too.
        if (netservers::findProgram("nginx").empty()) GTEST_SKIP() << "nginx-light is needed (./suite setup)";
        const std::string next = install.file("next");
        const std::string www = install.file("www");
        testsupport::ProgramOptions tools;
        tools.folder = install.root();
        // The next version's main base is large enough to take seconds at
        // nginx's 64 KiB/s under /slow/.
        ASSERT_EQ(testsupport::runProgram({std::string(LYR_BINARY_DIR) + "/testkit/basekit/lyrkit_bases", next,
                                           "--extra-entries", "40000"},
                                          tools)
                      .status,
                  0);
        // The served tree is made from the same next folder, so m_Next can be filled from that
        // folder and still be what a finished update has to install.
        ASSERT_EQ(testsupport::runProgram({BASESOURCE_PROGRAM, www, "--from", next}, tools).status, 0);
        // Copied beside www first and moved inside afterwards: a recursive copy of www straight
        // into its own subfolder could meet the files it is just writing.
        fs::copy(www, install.file("slow"), fs::copy_options::recursive);
        fs::rename(install.file("slow"), www + "/slow");
        m_Nginx = std::make_unique<netservers::Nginx>(install.file("nginx"), www);
        ASSERT_TRUE(m_Nginx->start()) << m_Nginx->error();
        // This pass collects only the names; the next one reads each file under its name.
        for (const auto& entry : fs::directory_iterator(next)) m_Next[entry.path().filename().string()] = "";
        for (auto& file : m_Next) file.second = testsupport::readFile(next + "/" + file.first);
        // The index is taken from the served tree and not from next, because the installed folder
        // has to end up with the index that nginx hands out.
        m_Next["master.xml"] = testsupport::readFile(www + "/index/master.xml");
        resetBases();
        fs::create_directories(install.file("backup"));
        // The update program finds its product by its ID.
        install.writeSetup("[52]\nID=52\nNAME=Lyr bases\nDEFAULTCONFIG=" + install.configPath() + "\n");
        // BasefreshExe is the program under test, while the scanner is /bin/true, which does
        // nothing and exits with 0. The bases, test and backup paths all lie outside the served
        // tree, so a run cannot change what nginx offers.
        install.writeConfig("[network]\nMiddlewareAddress=" + socketPath() + "\n[path]\nBasesPath=" +
                            install.file("bases") + "\n[middleware.options]\nScannerExe=/bin/true\nBasefreshExe=" +
                            BASEFRESH_PROGRAM + "\nMonitorInitdScript=" + initScript +
                            "\n[updater.path]\nAVBasesTestPath=" + baseTest() + "\nBackUpPath=" +
                            install.file("backup") + "\n");
        // Comes last: the configuration, the setup file, the bases and the backup folder all have
        // to exist when the daemon starts.
        start();
    }
    // Removes the whole folder before copying, so that files which only the next version has, or a
    // partial .new file, do not survive into the next part of the test.
    void resetBases() {
        fs::remove_all(install.file("bases"));
        mwtest::copyReadable(std::string(LYR_BINARY_DIR) + "/testkit/bases", install.file("bases"));
    }
    // Maps file name to content. Comparing two such maps checks the set of names as well as the
    // bytes, so one left-over or missing file is enough to make them differ.
    std::map<std::string, std::string> bases() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(install.file("bases")))
            files[entry.path().filename().string()] = testsupport::readFile(entry.path().string());
        return files;
    }
    // path is added to the server's root address: "" updates at full speed, "slow/" from the
    // throttled copy. Nginx must be running already, since its port goes into the address. The
    // on_start text is handed back as the second value of basefresh_start.
    ipc::Value options(const std::string& path, int timeout) const {
        ipc::Value value = ipc::Struct();
        value.insert("proxy_addr", ipc::Value(""));
        value.insert("proxy_port", ipc::Value(0));
        value.insert("proxy_auth", ipc::Value(false));
        value.insert("update_url", ipc::Value("http://127.0.0.1:" + std::to_string(m_Nginx->port()) + "/" + path));
        value.insert("region", ipc::Value(""));
        value.insert("conn_timeout", ipc::Value(timeout));
        value.insert("passive_ftp", ipc::Value(false));
        value.insert("use_proxy", ipc::Value(false));
        value.insert("on_start", ipc::Value("started by the test"));
        return value;
    }
    // Events relayed to the client up to the named one (included).
    static std::vector<Response> eventsUntil(mwtest::FramePeer& peer, const std::function<bool(const Response&)>& last) {
        std::vector<Response> events;
        Response message;
        // The 60 seconds count for each message, not for the whole wait. When they run out, the
        // events gathered so far are returned without an error, so callers have to check that the
        // last one is the event they wanted. Replies to requests are dropped here.
        while (peer.next(message, 60000)) {
            if (!message.isEvent()) continue;
            events.push_back(message);
            if (last(message)) break;
        }
        return events;
    }

    std::unique_ptr<netservers::Nginx> m_Nginx;
    // File name to content, as the bases folder must look after a successful update.
    std::map<std::string, std::string> m_Next;
};

TEST_F(BasefreshMiddleware, ClientsFollowARunThatLeavesTheNextBasesAndRootCanStopOne) {
    // Taken before the first run replaces the bases; the stopped run at the end is measured
    // against it.
    const std::map<std::string, std::string> before = bases();
    mwtest::FramePeer root(socketPath());
    ASSERT_TRUE(root.connected());
    // A time-out of 0 is the update program's default, not a refused run.
    ASSERT_TRUE(root.request("root-updater-start", {options("", 0)}));
    const std::vector<Response> events =
        eventsUntil(root, [](const Response& message) { return message.name == "signatures_updated"; });
    std::vector<std::string> names;
    for (const Response& event : events) {
        names.push_back(event.name);
        // Reports the error text but lets the loop go on, so the full list of names is still there
        // for the checks below.
        if (event.name == "basefresh_critical") ADD_FAILURE() << member(event, "error");
    }
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "signatures_updated");
    // Gives the index of the first event with that name, or names.size() when there is none. With
    // 5 events a missing one gives 5, which is less than no other result, so an EXPECT_LT with it
    // on the left fails. The assertion that follows also guards the indexing of events.
    const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    ASSERT_LT(size_t(at("basefresh_start")), names.size()) << ::testing::PrintToString(names);
    // The update program's time, then what root gave to start the run.
    const Response& started = events[size_t(at("basefresh_start"))];
    ASSERT_EQ(started.values.size(), 2u);
    EXPECT_EQ(started.values[0].type(), ipc::Value::TYPE_LONG);
    EXPECT_EQ(started.values[1].as<std::string>(), "started by the test");
    EXPECT_LT(at("basefresh_start"), at("basefresh_upd_source"));
    EXPECT_LT(at("basefresh_upd_source"), at("basefresh_stop"));
    EXPECT_LT(at("basefresh_progress"), at("basefresh_stop"));
    EXPECT_LT(at("basefresh_stop"), at("signatures_updated"));
    EXPECT_EQ(bases(), m_Next);

    // Stopped in the middle of the slow main base: nothing installed.
    resetBases();
    ASSERT_TRUE(root.request("root-updater-start", {options("slow/", 20)}));
    // Waits until the download of the large file has begun, so that the stop request falls into
    // the seconds it takes at the limited rate. A stop sent earlier could hit the run before there
    // is a partial file to clean up.
    eventsUntil(root, [](const Response& message) {
        return message.name == "basefresh_file_start" && member(message, "file_name") == "bases/kit_main.oxm";
    });
    ASSERT_TRUE(root.request("root-updater-stop", {}));
    const std::vector<Response> stopped = eventsUntil(root, [](const Response& message) {
        return message.name == "basefresh_critical" && member(message, "error") == "Terminating updater";
    });
    ASSERT_FALSE(stopped.empty());
    // A wait that timed out can still return other events, so a list that is not empty proves
    // nothing yet; its last event has to be the termination.
    EXPECT_EQ(member(stopped.back(), "error"), "Terminating updater");
    for (const Response& event : stopped) EXPECT_NE(event.name, "basefresh_stop");
    // The event can arrive before the program has removed its partial file, hence the polling for
    // up to 5 seconds. It has to come before the comparison, because bases() would count the .new
    // file as an extra entry.
    ASSERT_TRUE(mwtest::waitFor([&] { return !fs::exists(install.file("bases/kit_main.oxm.new")); }, 5000));
    EXPECT_EQ(bases(), before);
}

}  // namespace
