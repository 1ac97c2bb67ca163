// Update runs as the middleware starts them: the kit's control client plays
// the update program, a recording script the monitor's init script and a
// stand-in the base-test program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scanfixture.h"
#include "signaturesreader.h"
#include "updatemethods.h"
#include "updaterun.h"

namespace {

using mwtest::Collector;
using mwtest::ScanTest;

// Adds a root client, fixed base-test output and direct request calls to the scan fixture. Tests
// script the update program with scannerSteps(), start it through a request, pump the dispatcher
// until ended() holds, and then look at what the program recorded and which messages root
// received.
class UpdateRun : public ScanTest {
protected:
    // Root is registered before any test body runs, because starting an update needs its client
    // record. The variable names the file whose text comes back as the base-test program's output,
    // so a test changes the counts by rewriting that file.
    UpdateRun() {
        dispatcher->registerClient(0, &root);
        testsupport::writeFile(signal("counts"),
                               "Standard records: 1234.\nExtended records: 56.\nRedundant records: 7.\n");
        ::setenv("LYR_BASETEST_OUTPUT", signal("counts").c_str(), 1);
    }
    // Hands a request to the dispatcher without a socket. The uid is what the permission checks
    // see: 0 for root, 1000 for an ordinary user. The reply arrives as a frame, whose header must
    // be cut off before Response can parse the rest.
    Response call(uid_t uid, const std::string& name, const std::vector<ipc::Value>& values = {}) {
        Response request(Response::KIND_REQUEST, name);
        request.uid = uid;
        request.gid = uid;
        request.pid = 1;
        request.values = values;
        std::string output;
        dispatcher->handleRequest(request, output);
        return Response(output.substr(ipc::kFrameHeaderLength));
    }
    // The proxy members are filled even when useProxy is false, so a test can show that they are
    // then left out of the configuration. An empty url means that the program gets no -g argument.
    static ipc::Value options(bool useProxy, const std::string& url = "") {
        ipc::Struct s;
        s["proxy_port"] = 3128;
        s["proxy_addr"] = "host";
        s["proxy_auth"] = true;
        s["proxy_user"] = "user";
        s["proxy_passwd"] = "pass";
        s["update_url"] = url;
        s["region"] = "eu";
        s["conn_timeout"] = 30;
        s["passive_ftp"] = true;
        s["use_proxy"] = useProxy;
        s["on_start"] = "go";
        s["ext"] = 5;
        return ipc::Value(s);
    }
    // Taking the messages also removes them, so each call returns just those that came since the
    // last one.
    std::vector<std::string> rootNames() {
        std::vector<std::string> names;
        for (const Response& m : mwtest::takeMessages(*dispatcher, 0)) names.push_back(m.name);
        return names;
    }
    // Callers must save the pid beforehand, since the state drops it when the run is over. The
    // child count is checked too, so that no other child process is still running.
    bool ended(pid_t pid) { return dispatcher->updateState.pid != pid && dispatcher->childCount() == 0; }

    Collector root;
};

TEST_F(UpdateRun, ConfigurationTextAndArguments) {
    scannerSteps({"event:basefresh_start", "exit:0"});
    ASSERT_EQ(call(0, "root-updater-start", {options(true, "http://upd/")}).error, "");
    const pid_t pid = dispatcher->updateState.pid;
    ASSERT_GT(pid, 0);
    // The path is copied while the run is active: at its end the file is deleted and configFile is
    // emptied, as checked below.
    const std::string config = dispatcher->updateState.configFile;
    // rfind() with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(config.rfind(temporary() + "/LYRmid", 0), 0u);
    ASSERT_TRUE(pump([&] { return ended(pid); }));
    auto seen = info(pid);
    EXPECT_EQ(seen["args"], "lyrkit_mwclient -c " + config + " -g http://upd/");
    // The file holds the proxy password, so only root may read it. The password must not be among
    // the arguments either, because other users can list those.
    EXPECT_EQ(seen["config"], "0:0 0600");
    EXPECT_EQ(seen["args"].find("pass"), std::string::npos);
    const std::string text = recorded(pid, "conf");
    UpdaterOptions run;
    // User, password, address and port of the request are joined into this one value.
    run.proxyAddress = "user:pass@host:3128";
    run.passiveFtp = true;
    run.connectTimeout = 30;
    run.region = "eu";
    // The recorded text is compared with the generator's own output, and the literal pieces below
    // pin that output down, so a change in the generator cannot pass unnoticed.
    EXPECT_EQ(text, updaterConfigText(dispatcher->config, run));
    for (const char* line :
         {"ProxyAddress=user:pass@host:3128\nUseProxy=yes\n",
          "RegionSettings=eu\nConnectTimeout=30\n"
          "PassiveFtp=yes\nUseUpdateServerUrl=no\n[updater.report]\nReportFileName=\nReportLevel=0\n\n",
          "[updater.path]\nAVBasesTestPath=", "BackUpPath=/backup\n\n[updater.options]\nKeepSilent=no\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_FALSE(std::filesystem::exists(config));
    EXPECT_TRUE(dispatcher->updateState.configFile.empty());

    // The second run uses neither proxy nor URL: the proxy line must be empty although the request
    // still carries an address and a password.
    scannerSteps({"event:basefresh_start", "exit:0"});
    ASSERT_EQ(call(0, "root-updater-start", {options(false)}).error, "");
    const pid_t second = dispatcher->updateState.pid;
    const std::string secondConfig = dispatcher->updateState.configFile;
    ASSERT_TRUE(pump([&] { return ended(second); }));
    EXPECT_EQ(info(second)["args"], "lyrkit_mwclient -c " + secondConfig);
    EXPECT_EQ(info(second)["args"].find(" -g"), std::string::npos);
    EXPECT_NE(recorded(second, "conf").find("ProxyAddress=\nUseProxy=no\n"), std::string::npos);
    EXPECT_EQ(text.find("RootKeyRegistry"), std::string::npos) << "none set: the program's defaults";

    // The key files the middleware's configuration names reach the program.
    dispatcher->config.updaterOptions.RootKeyRegistry = "/k/root.vxrg";
    dispatcher->config.updaterOptions.Signature5Key = "/k/s5.key";
    // This calls the generator directly and starts no run. The leading line break makes sure that
    // RootKeyRegistry begins a line of its own.
    EXPECT_NE(updaterConfigText(dispatcher->config, run)
                  .find("\nRootKeyRegistry=/k/root.vxrg\nSignature5Key=/k/s5.key\nBackUpPath=/backup\n"),
              std::string::npos);
}

TEST_F(UpdateRun, ARunReachesTheClientsAndASuccessfulOneRestartsTheMonitor) {
    Collector monitor;
    dispatcher->onMonitorConnect(&monitor);
    // No basefresh_stop is played here, and the request step checks that the update program's
    // connection cannot be used for requests.
    scannerSteps({"event:basefresh_start", "event:basefresh_progress|S:full_size=100,load_size=40,percent=40",
                  "event:basefresh_file_start|S:file_name=a.avc", "event:basefresh_file_done",
                  "request:updater-get", "exit:1"});
    ASSERT_EQ(call(0, "root-updater-start", {options(false)}).error, "");
    const pid_t pid = dispatcher->updateState.pid;
    // A second start while one runs starts nothing but takes the new options.
    ipc::Value again = options(false, "http://second/");
    // insert() replaces the members options() has set. ext even changes from a number to a string,
    // and updater-get must give it back as it came.
    again.insert("region", ipc::Value("us"));
    again.insert("ext", ipc::Value("e2"));
    EXPECT_EQ(call(0, "root-updater-start", {again}).error, "");
    EXPECT_EQ(dispatcher->updateState.pid, pid);
    EXPECT_EQ(dispatcher->updateState.updateUrl, "http://second/");
    EXPECT_EQ(dispatcher->updateState.region, "us");

    // The restart shows only once the recording script has written its file, so the wait covers
    // that as well as the end of the run.
    ASSERT_TRUE(pump([&] { return ended(pid) && std::filesystem::exists(signal("script")); }));
    EXPECT_EQ(
        recorded(pid, "out"),
        "connected\nanswer updater-get error=requests are not accepted on this connection values=0\ndone\n");
    EXPECT_EQ(mwtest::readText(signal("script")), "restart\n");
    // The redundant count is on the last of the three lines, so the other two are stored by the
    // time it reads 7.
    ASSERT_TRUE(pump([&] { return dispatcher->updateState.signaturesRedundant == 7; }));
    // The condition never holds, so this pumps for the whole time limit and lets late or surplus
    // messages arrive before the list is compared.
    pump([] { return false; }, 100);
    const std::vector<Response> messages = mwtest::takeMessages(*dispatcher, 0);
    std::vector<std::string> names;
    for (const Response& m : messages) names.push_back(m.name);
    // monitor_connected leads because the monitor attached before the start. basefresh_stop is not
    // among the played steps: the middleware adds it when the run ends.
    EXPECT_EQ(names, (std::vector<std::string>{"monitor_connected", "basefresh_start", "basefresh_progress",
                                               "basefresh_file_start", "basefresh_file_done",
                                               "basefresh_stop", "signatures_updated"}));
    ASSERT_EQ(messages[1].values.size(), 1u);
    // The step carried no value, so "go" comes from the on_start member of the start request.
    EXPECT_EQ(messages[1].values[0].as<std::string>(), "go");
    EXPECT_EQ(messages[5].values.at(0).type(), ipc::Value::TYPE_LONG);
    EXPECT_EQ(messages[6].values.at(0).member("standard").as<int>(), 1234);

    const ipc::Value got = call(1000, "updater-get").values.at(0);
    // The exact size makes a member added to or dropped from the reply fail here.
    EXPECT_EQ(got.as<ipc::Struct>().size(), 18u);
    EXPECT_FALSE(got.member("running").as<bool>());
    EXPECT_EQ(got.member("full_size").as<int>(), 100);
    // The done event names no file, so the name comes from the basefresh_file_start before it.
    EXPECT_EQ(got.member("completed_files").at(0).as<std::string>(), "a.avc");
    EXPECT_EQ(got.member("ext").as<std::string>(), "e2");
    EXPECT_EQ(got.member("signatures_extended").as<int>(), 56);
}

TEST_F(UpdateRun, AfterAnErrorNoStopAndExitZeroRestartsNothing) {
    Collector monitor;
    dispatcher->onMonitorConnect(&monitor);
    // Discards monitor_connected, so that the later comparison sees only messages of the run.
    mwtest::takeMessages(*dispatcher, 0);
    scannerSteps({"event:basefresh_start", "event:basefresh_error|s:no route", "exit:0"});
    ASSERT_EQ(call(0, "root-updater-start", {options(false)}).error, "");
    const pid_t pid = dispatcher->updateState.pid;
    ASSERT_TRUE(pump([&] { return ended(pid); }));
    // Leaves time for an unwanted stop message or monitor restart to show up before their absence
    // is checked.
    pump([] { return false; }, 100);
    EXPECT_EQ(rootNames(), (std::vector<std::string>{"basefresh_start", "basefresh_error"}));
    EXPECT_FALSE(std::filesystem::exists(signal("script")));
    EXPECT_EQ(dispatcher->updateState.errCount, 1);
}

TEST_F(UpdateRun, AProgramThatNeverConnectsIsKilledAndReported) {
    scannerSteps({"noconnect:30000"});
    time_t now = ::time(nullptr);
    // The clock reads the local variable by reference, so the test can jump ahead without waiting
    // for the real limit.
    MyDispatcher::clock = [&] { return now; };
    ASSERT_EQ(call(0, "root-updater-start", {options(false)}).error, "");
    const pid_t pid = dispatcher->updateState.pid;
    // The program must have written its record before time moves, so that a process that is really
    // running gets killed.
    ASSERT_TRUE(
        pump([&] { return std::filesystem::exists(record() + "/" + std::to_string(pid) + ".info"); }));
    // One second beyond the limit is enough for the next check to treat the child as overdue.
    now += MyDispatcher::CHILD_TIME_LIMIT + 1;
    ASSERT_TRUE(pump([&] { return ended(pid); }));
    const std::vector<Response> messages = mwtest::takeMessages(*dispatcher, 0);
    // The critical message stands alone: a run that never connected reports neither a start nor a
    // stop.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].name, "basefresh_critical");
    EXPECT_EQ(messages[0].values.at(0).member("error").as<std::string>(), "basefresh has failed to start");
    EXPECT_TRUE(dispatcher->temporaryFiles().empty());
}

TEST_F(UpdateRun, StopInterruptsTheRun) {
    scannerSteps({"event:basefresh_start", "await-interrupt:10000"});
    ASSERT_EQ(call(0, "root-updater-start", {options(false)}).error, "");
    const pid_t pid = dispatcher->updateState.pid;
    // Waits until the program has reported, so that the stop reaches a connected program and not
    // one still starting.
    ASSERT_TRUE(pump([&] { return dispatcher->updateState.reporting; }));
    EXPECT_EQ(call(0, "root-updater-stop").error, "");
    ASSERT_TRUE(pump([&] { return ended(pid); }));
    EXPECT_EQ(recorded(pid, "out"), "connected\ninterrupted\ndone\n");
}

TEST_F(UpdateRun, StartChecks) {
    EXPECT_EQ(call(1000, "root-updater-start", {options(false)}).error,
              "you have no permissions to execute such request");
    dispatcher->detachClient(0);
    // Root's client record exists once it attached; before that, none.
    std::unique_ptr<mwtest::ScanDispatcher> fresh(new mwtest::ScanDispatcher());
    // Handlers may look up the dispatcher through instance(), so the fresh one has to be installed
    // there before it handles the request.
    MyDispatcher::setInstanceForTests(fresh.get());
    registerMessageTable(*fresh);
    Response request(Response::KIND_REQUEST, "root-updater-start");
    request.uid = 0;
    request.values.push_back(options(false));
    std::string output;
    fresh->handleRequest(request, output);
    EXPECT_EQ(Response(output.substr(ipc::kFrameHeaderLength)).error, "Invalid command");
    // The fixture's dispatcher must be back in place before fresh is destroyed at the end of the
    // test, or instance() would refer to a dead object.
    MyDispatcher::setInstanceForTests(dispatcher.get());
    dispatcher->registerClient(0, &root);

    // The configuration is line based: "x\nUseProxy=yes" as a region would add a setting of its
    // own. Each member is tried alone in an otherwise valid request.
    for (const char* member : {"region", "update_url", "proxy_addr", "proxy_user", "proxy_passwd"}) {
        ipc::Value bad = options(true);
        bad.insert(member, ipc::Value("x\nUseProxy=yes"));
        EXPECT_EQ(call(0, "root-updater-start", {bad}).error,
                  "settings must not hold line breaks or NUL characters")
            << member;
    }
    // A refused start must leave nothing behind, neither a process nor a temporary configuration.
    EXPECT_EQ(dispatcher->updateState.pid, 0);
    EXPECT_TRUE(dispatcher->temporaryFiles().empty());
}

TEST_F(UpdateRun, UpdaterGetReadsTheBasesFolderEachTime) {
    const std::string kit = std::string(LYR_BINARY_DIR) + "/testkit/bases/master.xml";
    std::filesystem::copy_file(kit, bases() + "/master.xml");
    ipc::Value got = call(1000, "updater-get").values.at(0);
    EXPECT_GT(got.member("basestime").as<long>(), 0);
    EXPECT_FALSE(got.member("running").as<bool>());
    testsupport::writeFile(bases() + "/new.avc", "x");
    // UTIME_OMIT leaves the access time alone. The modification time is set to a fixed value far
    // ahead, so the new file is the newest in the folder.
    struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    ::utimensat(AT_FDCWD, (bases() + "/new.avc").c_str(), times, 0);
    // The same request now has to give the new file's time, which an answer remembered from the
    // first call could not.
    got = call(1000, "updater-get").values.at(0);
    EXPECT_EQ(got.member("lastupdate").as<long>(), 2000000000L);
}

// An expected -1 means that the count was not touched. "12 sigs" has no full stop, so the whole
// rest of the line is converted and fails, and the good second line is never reached. In the
// reverse order 56 is already stored when the bare marker fails. Two spaces after the colon fail
// as well, since only one is skipped.
TEST(Signatures, LinesOfTheBaseTestProgram) {
    struct Case {
        std::string output;
        bool ok;
        int standard, extended, redundant;
    } cases[] = {
        {"Standard records: 1234.\nExtended records: 56.\nRedundant records: 7.\n", true, 1234, 56, 7},
        {"  STANDARD RECORDS: 1234.  \n\tExtended Records: 56.\nREDUNDANT records: 7.", true, 1234, 56, 7},
        {"standard and extended records: 9.\n", true, -1, 9, -1},
        {"x\ny\nz\nStandard records: 5.\n", true, -1, -1, -1},
        {"Standard records: 12 sigs\nExtended records: 56.\n", false, -1, -1, -1},
        {"Extended records: 56.\nStandard records:", false, -1, 56, -1},
        {"Standard records:  12.\n", false, -1, -1, -1},
        {"", true, -1, -1, -1},
    };
    for (const Case& c : cases) {
        UpdateState state;
        // A real count is never -1 in these cases, so the value tells "not stored" from any parsed
        // number.
        state.signaturesStandard = state.signaturesExtended = state.signaturesRedundant = -1;
        EXPECT_EQ(parseSignatures(c.output, state), c.ok) << c.output;
        EXPECT_EQ(state.signaturesStandard, c.standard) << c.output;
        EXPECT_EQ(state.signaturesExtended, c.extended) << c.output;
        EXPECT_EQ(state.signaturesRedundant, c.redundant) << c.output;
    }
}

TEST_F(UpdateRun, TheReaderReportsWhatItReadOrThePreviousCounts) {
    std::string longOutput = "Standard records: 11.\nExtended records: 22.\nRedundant records: 33.\n";
    // Makes the output larger than the reader's buffer of 102400 bytes. The three counts at the
    // front must still be found.
    longOutput += std::string(300000, 'x');
    testsupport::writeFile(signal("counts"), longOutput);
    dispatcher->startSignaturesReader();
    ASSERT_TRUE(pump([&] { return dispatcher->updateState.signaturesRedundant == 33; }));
    // A program that cannot be run yields no text, which parses without error, so the second event
    // carries the 11 of the first run again.
    MiddlewareSettings::AVBasesTestPath = install.file("missing-program");
    dispatcher->startSignaturesReader();
    std::vector<Response> messages;
    ASSERT_TRUE(pump([&] {
        // takeMessages() empties the queue, so the messages are gathered across the repeated calls
        // of this condition.
        for (Response& m : mwtest::takeMessages(*dispatcher, 0)) messages.push_back(m);
        return messages.size() == 2 && dispatcher->childCount() == 0;
    }));
    for (const Response& m : messages) {
        EXPECT_EQ(m.name, "signatures_updated");
        EXPECT_EQ(m.values.at(0).member("standard").as<int>(), 11);
    }
}

// Adds monitor settings in two forms: fill() sets the text form of the live configuration, and
// settings() builds the struct a client sends.
class MonitorMethods : public UpdateRun {
protected:
    // Hides the inherited record(), which gives a directory path. This one returns a reference, so
    // assignments through it change the dispatcher's live configuration.
    MiddlewareConfig::MonitorOptions& record() { return dispatcher->config.monitorOptions; }
    void fill() {
        record() = MiddlewareConfig::MonitorOptions();
        // Stored lists separate entries with "::", and the trailing colon here checks that no
        // empty entry results from it.
        record().ExcludeDirs = "/a::/b:";
        record().Packed = record().Archives = "yes";
        record().MailPlain = "YES";
        record().FileCacheSize = record().KernelCacheSize = record().CheckFilesLimit = "10";
        record().HashType = "md5";
        record().UseAVbasesSet = "standard";
    }
    // The numbers are within the accepted ranges, so a test can spoil one member and know which
    // caused the refusal. The empty first entry of exclude_dirs has to vanish when the list is
    // stored.
    static ipc::Value settings() {
        ipc::Struct s;
        s["exclude_dirs"] = ipc::Value(ipc::Array{ipc::Value(""), ipc::Value("/p")});
        s["exclude_mask"] = ipc::Value(ipc::Array{ipc::Value("*.tmp")});
        s["include_dirs"] = ipc::Value(ipc::Array());
        s["groups"] = 16;
        s["heuristic"] = true;
        s["cure"] = false;
        s["vetter"] = true;
        s["file_cache_size"] = 0;
        s["kernel_cache_size"] = 100;
        s["check_files_limit"] = 5;
        s["hash_type"] = "crc32";
        s["avbases_set"] = "extended";
        s["active"] = true;
        return ipc::Value(s);
    }
};

TEST_F(MonitorMethods, GetAndSet) {
    fill();
    const ipc::Value got = call(0, "root-monitor-get").values.at(0);
    EXPECT_EQ(got.member("exclude_dirs").size(), 2);
    EXPECT_EQ(got.member("exclude_dirs").at(1).as<std::string>(), "/b");
    // Packed and Archives make up the 3. MailPlain belongs to 16, as the set below shows, and its
    // "YES" in capitals does not count as switched on.
    EXPECT_EQ(got.member("groups").as<int>(), 3);
    EXPECT_EQ(got.as<ipc::Struct>().size(), 12u);
    // A stored size that is not a number fails the whole request with the general error instead of
    // giving a partial struct.
    record().FileCacheSize = "many";
    EXPECT_EQ(call(0, "root-monitor-get").error, "Unknown error on method: root-monitor-get");

    EXPECT_EQ(call(0, "root-monitor-set").error, "Empty request");
    // Replaces the broken cache size and gives ExcludeDirs a known value for the checks in the
    // loop.
    fill();
    for (const auto& bad :
         std::vector<std::pair<std::string, ipc::Value>>{{"hash_type", ipc::Value("sha")},
                                                         {"avbases_set", ipc::Value("paranoid")},
                                                         {"kernel_cache_size", ipc::Value(1000001)},
                                                         {"check_files_limit", ipc::Value(-1)},
                                                         {"hash_type", ipc::Value("md5\n[x]")}}) {
        ipc::Value value = settings();
        value.insert(bad.first, bad.second);
        EXPECT_NE(call(0, "root-monitor-set", {value}).error, "") << bad.first;
        // Nothing may be stored from a refused request, not even its valid members: settings()
        // would have turned this into "/p".
        EXPECT_EQ(record().ExcludeDirs, "/a::/b:");
    }
    ipc::Value sha = settings();
    sha.insert("hash_type", ipc::Value("sha"));
    EXPECT_EQ(call(0, "root-monitor-set", {sha}).error, "invalid hash_type (md5 and crc32 only)");
    // Waits for a while because a script run caused by a refused request would appear only later.
    pump([] { return false; }, 100);
    EXPECT_FALSE(std::filesystem::exists(signal("script")));

    EXPECT_EQ(call(0, "root-monitor-set", {settings()}).error, "");
    EXPECT_EQ(record().ExcludeDirs, "/p");
    // groups is 16, so mail is switched on in the stored spelling while the two groups that fill()
    // had enabled are switched off.
    EXPECT_EQ(record().MailPlain, "yes");
    EXPECT_EQ(record().Archives, "no");
    EXPECT_EQ(record().Packed, "no");
    ASSERT_TRUE(pump([&] { return mwtest::readText(signal("script")) == "restart\n"; }));
    const std::string written = mwtest::readText(install.configPath());
    EXPECT_NE(written.find("[monitor.options]"), std::string::npos);
    EXPECT_NE(written.find("HashType=crc32"), std::string::npos);

    // active chooses the script command: true restarts the monitor and false stops it. The script
    // file accumulates, so both commands show in order.
    ipc::Value inactive = settings();
    inactive.insert("active", ipc::Value(false));
    EXPECT_EQ(call(0, "root-monitor-set", {inactive}).error, "");
    ASSERT_TRUE(pump([&] { return mwtest::readText(signal("script")) == "restart\nstop\n"; }));
}

// Root obeys only a configuration root alone can change: a save never
// widens, and narrows a widened file to 0644.
TEST_F(MonitorMethods, TheSavedConfigurationIsNeverWritableByOthers) {
    // The result is the old mode masked with 0644: 0775 loses its execute bits along with group
    // write, while 0640 and 0600 stay as they are and gain no read permission.
    const struct {
        mode_t before, after;
    } cases[] = {{0666, 0644}, {0775, 0644}, {0640, 0640}, {0600, 0600}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(install.configPath().c_str(), c.before), 0);
        fill();
        EXPECT_EQ(call(0, "root-monitor-set", {settings()}).error, "");
        ASSERT_TRUE(pump([&] {
            return mwtest::readText(install.configPath()).find("HashType=crc32") != std::string::npos;
        }));
        struct stat info;
        ASSERT_EQ(::stat(install.configPath().c_str(), &info), 0);
        // The mask drops the file type from st_mode but keeps the set-id and sticky bits in the
        // comparison.
        EXPECT_EQ(info.st_mode & 07777, c.after) << std::oct << c.before;
        // Empties the file, because the HashType line of this round would otherwise satisfy the
        // wait of the next one before its save.
        ASSERT_EQ(::truncate(install.configPath().c_str(), 0), 0);
    }
}

TEST_F(MonitorMethods, ScriptAndStatus) {
    // The status follows the monitor's connection, true from connect to close, and an ordinary
    // user may ask for it.
    EXPECT_FALSE(call(1000, "monitor-status").values.at(0).as<bool>());
    Collector monitor;
    dispatcher->onMonitorConnect(&monitor);
    EXPECT_TRUE(call(1000, "monitor-status").values.at(0).as<bool>());
    dispatcher->onConnectionClosed(&monitor, PeerCredentials());
    EXPECT_FALSE(call(1000, "monitor-status").values.at(0).as<bool>());
    EXPECT_EQ(call(0, "root-monitor-stop").error, "");
    ASSERT_TRUE(pump([&] { return mwtest::readText(signal("script")) == "stop\n"; }));
    EXPECT_EQ(call(0, "root-monitor-start").error, "");
    ASSERT_TRUE(pump([&] { return mwtest::readText(signal("script")) == "stop\nstart\n"; }));
    // Controlling the monitor is for root alone, unlike asking for its status.
    EXPECT_EQ(call(1000, "root-monitor-stop").error, "you have no permissions to execute such request");
}

TEST(ColonLists, SplitAndJoin) {
    // Empty pieces are dropped when splitting, whether they come from "::" or from a colon at the
    // end, so a list of colons alone gives no entries.
    EXPECT_EQ(ColonToken("/a::/b:"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(ColonToken(":::"), std::vector<std::string>{});
    EXPECT_EQ(joinColonItem({"", "/p"}), "/p");
    // Joining skips empty entries before it places the "::", so no separator is doubled and
    // splitting the result gives the two paths back.
    EXPECT_EQ(joinColonItem({"/a", "", "/b"}), "/a::/b");
}

}  // namespace
