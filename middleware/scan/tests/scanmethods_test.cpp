// The scan-task requests as a control client sends them, answered by a
// dispatcher with the whole message table; tasks are filed without a
// scanner unless a test starts one.
#include "scanmethods.h"

#include <gtest/gtest.h>

#include <random>

#include "dispatcherfixture.h"
#include "middlewaremethods.h"

namespace {

using mwtest::Collector;
using mwtest::DispatcherTest;

// A complete settings struct from which with() and without() derive variants that differ in one
// member. Tests rely on its numbers: AFailedChangeKeepsTheSettings expects groups 3, one include
// and one excluded folder.
ipc::Value settingsValue() {
    ipc::Struct s;
    s["include"] = ipc::Value(
        ipc::Array{ipc::Value(ipc::Struct{{"path", ipc::Value("/home/u")}, {"recurse", ipc::Value(true)}})});
    s["exclude_dirs"] = ipc::Value(ipc::Array{ipc::Value("/tmp")});
    s["exclude_mask"] = ipc::Value(ipc::Array());
    for (const char* flag :
         {"heuristic", "follow_symlinks", "ask_gui", "cure", "vetter", "localfs", "remove_on_curefail"})
        s[flag] = ipc::Value(false);
    s["groups"] = ipc::Value(3);
    s["bases"] = ipc::Value(1);
    s["ext"] = ipc::Value("");
    return ipc::Value(s);
}

// Sends requests straight into handleRequest, without a socket, and parses the frame that comes
// back. Tasks can also be filed past the message table with file(), which lets a test set up a
// state that a request would refuse.
class ScanMethods : public DispatcherTest {
protected:
    class Dispatcher : public mwtest::TestDispatcher {
    public:
        using MyDispatcher::tasksByPid;
    };
    ScanMethods() { registerMessageTable(*dispatcher); }

    Response call(uid_t uid, const std::string& name, const std::vector<ipc::Value>& values = {}) {
        Response request = message(Response::KIND_REQUEST, name, uid);
        request.gid = uid;
        request.values = values;
        std::string output;
        dispatcher->handleRequest(request, output);
        // The output is a whole frame; the fixed-length header is cut off because Response parses
        // only the text after it.
        return Response(output.substr(ipc::kFrameHeaderLength));
    }
    // An empty string means the request succeeded.
    std::string error(uid_t uid, const std::string& name, const std::vector<ipc::Value>& values = {}) {
        return call(uid, name, values).error;
    }
    // A task filed for the uid without a scanner.
    int file(uid_t uid, const ipc::Value& settings = settingsValue()) {
        // addTask does not ask for an attached client, but the requests do, so one is registered
        // here unless the uid already has one. The first task of a uid gets id 0, the next 1;
        // several tests count on that.
        if (!dispatcher->hasClient(uid)) dispatcher->registerClient(uid, &clients[uid]);
        OdsSettings parsed;
        OdsSettings::fromValue(settings, parsed);
        return dispatcher->addTask(parsed, uid, uid, false);
    }
    // Returns a null pointer when the user has no such task, which tests use to show that nothing
    // was filed.
    std::shared_ptr<ODSInfo> task(uid_t uid, int id) {
        std::shared_ptr<ODSInfo> found;
        dispatcher->findUserTask(id, uid, found);
        return found;
    }
    static ipc::Value idAndUid(int id, int uid) {
        return ipc::Value(ipc::Struct{{"id", ipc::Value(id)}, {"uid", ipc::Value(uid)}});
    }
    static ipc::Value without(const std::string& member) {
        ipc::Value value = settingsValue();
        value.as<ipc::Struct>().erase(member);
        return value;
    }
    static ipc::Value with(const std::string& member, const ipc::Value& replacement) {
        ipc::Value value = settingsValue();
        value.insert(member, replacement);
        return value;
    }

    // A std::map does not move its elements, so the addresses given to registerClient stay valid
    // while further uids are added.
    std::map<uid_t, Collector> clients;
};

TEST_F(ScanMethods, WithoutTheUsersGroupAUsersTaskIsRefusedAndRootsIsNot) {
    mwtest::UsersGroupForTests none(-1);
    for (uid_t uid : {1000u, 0u}) dispatcher->registerClient(uid, &clients[uid]);
    const Response refused = call(1000, "ods-add", {settingsValue()});
    EXPECT_EQ(refused.error, USERS_GROUP_MISSING);
    EXPECT_TRUE(refused.values.empty());
    // The refusal comes before filing, unlike a start that fails on its files, so not even a
    // STOPPED task is left behind.
    EXPECT_FALSE(task(1000, 0));
    EXPECT_TRUE(dispatcher->temporaryFiles().empty());
    // A task filed earlier cannot be started either.
    const int id = file(1000);
    // The task went in through file(), which starts nothing. ods-continue on a STOPPED task has to
    // start a scanner, and there the missing group is noticed.
    EXPECT_EQ(error(1000, "ods-continue", {ipc::Value(id)}), USERS_GROUP_MISSING);
    EXPECT_EQ(task(1000, id)->state, ODSInfo::STOPPED);

    // Root's scanner reaches the socket without the group: its start goes
    // as far as the files (a folder that does not exist here).
    MyDispatcher::temporaryFolder = install.file("no-such-folder/");
    EXPECT_EQ(error(0, "ods-add", {settingsValue()}), "failed to create tmporary file");
    // The folder is a static member shared by all dispatchers, so later tests would inherit the
    // bad path if it were not put back.
    MyDispatcher::temporaryFolder = "/tmp/";
}

TEST_F(ScanMethods, AddingNeedsAnAttachedClientAndKeepsATaskWhoseStartFailed) {
    EXPECT_EQ(error(1000, "ods-add", {settingsValue()}), "Adding ODS-task by you is not allowed");
    // addTask would have created a client record through clients[uid]; its absence shows that the
    // request was turned away earlier.
    EXPECT_FALSE(dispatcher->hasClient(1000));
    dispatcher->registerClient(1000, &clients[1000]);
    MyDispatcher::temporaryFolder = install.file("no-such-folder/");
    const Response answer = call(1000, "ods-add", {settingsValue()});
    MyDispatcher::temporaryFolder = "/tmp/";
    EXPECT_EQ(answer.error, "failed to create tmporary file");
    EXPECT_TRUE(answer.values.empty());
    // addTask files the task before it starts the scanner, so the failed start leaves id 0 in the
    // list.
    ASSERT_TRUE(task(1000, 0));
    EXPECT_EQ(task(1000, 0)->state, ODSInfo::STOPPED);

    // A value that would add lines to the scanner's files is refused the same way.
    const Response injected =
        call(1000, "ods-add", {with("exclude_mask", ipc::Value(ipc::Array{ipc::Value("*\n[path]")}))});
    EXPECT_EQ(injected.error, "scan settings must not hold line breaks or NUL characters");
    EXPECT_TRUE(dispatcher->temporaryFiles().empty());

    // A settings struct lacking "ext" creates nothing.
    EXPECT_EQ(error(1000, "ods-add", {without("ext")}), "Failed to find key 'ext' in Struct");
    // Two ids remain, from the start that found no folder and from the mask with a line break. The
    // struct without "ext" failed while being parsed, before addTask could file anything.
    EXPECT_EQ(call(1000, "ods-list").values.size(), 2u);
}

TEST_F(ScanMethods, OnlyTheCallersOwnTasks) {
    const int other = file(1001);
    file(1000);
    // Both users hold just task 0 at this point, so other + 7 is 7, an id neither of them has.
    const ipc::Value id(other + 7);
    for (const char* name : {"ods-change", "ods-stop", "ods-pause", "ods-continue", "ods-del"}) {
        std::vector<ipc::Value> values{id};
        // ods-change reads a second argument; the settings are supplied so that the unknown id is
        // the reason for the refusal.
        if (std::string(name) == "ods-change") values.push_back(settingsValue());
        EXPECT_EQ(error(1000, name, values), "No such ODS") << name;
    }
    EXPECT_EQ(error(1000, "ods-get", {id}), "no such task");
    EXPECT_EQ(error(1000, "ods-cure", {id, ipc::Value(true)}), "no such task");  // before the count
    // Uid 1002 has no client record at all, which must answer like a record without the task.
    EXPECT_EQ(error(1002, "ods-get", {ipc::Value(0)}), "no such task");

    // A struct naming another uid still reads the caller's own task.
    file(1001, with("ext", ipc::Value("theirs")));
    const Response own = call(1000, "ods-get", {idAndUid(1, 1001)});
    EXPECT_EQ(own.error, "no such task");
    const Response mine = call(1000, "ods-get", {idAndUid(0, 1001)});
    ASSERT_EQ(mine.values.size(), 1u);
    EXPECT_EQ(mine.values[0].member("id").as<int>(), 0);

    const Response root = call(0, "root-ods-get", {idAndUid(1, 1001)});
    ASSERT_EQ(root.values.size(), 1u);
    EXPECT_EQ(root.values[0].member("task").member("ext").as<std::string>(), "theirs");
    EXPECT_EQ(error(0, "root-ods-get", {ipc::Value(ipc::Struct{{"id", ipc::Value(1)}})}),
              "Failed to find key 'uid' in Struct");
    EXPECT_EQ(error(0, "root-ods-stop", {idAndUid(5, 1001)}), "No such ODS");
    EXPECT_EQ(error(0, "root-ods-stop", {idAndUid(1, 1001)}), "");
    // The task has no scanner and is STOPPED, so stopScan only notes the request and still counts
    // as success, hence the empty error above.
    EXPECT_EQ(task(1001, 1)->requested, ODSInfo::REQUEST_STOP);
    EXPECT_EQ(error(1000, "root-ods-get", {idAndUid(1, 1001)}),
              "you have no permissions to execute such request");
}

TEST_F(ScanMethods, WireForms) {
    // include 5: no paths; exclude_dirs as a struct: member-name order.
    ipc::Value value = with("include", ipc::Value(5));
    value.insert("exclude_dirs",
                 ipc::Value(ipc::Struct{{"b", ipc::Value("/tmp")}, {"a", ipc::Value("/var")}}));
    const int id = file(1000, value);
    const ipc::Value got = call(1000, "ods-get", {ipc::Value(id)}).values.at(0);
    EXPECT_EQ(got.member("task").member("include").size(), 0);
    // Struct members are walked by name, so "a" with "/var" comes before "b" with "/tmp", although
    // "b" was written first.
    EXPECT_EQ(got.member("task").member("exclude_dirs").at(0).as<std::string>(), "/var");
    EXPECT_EQ(got.member("task").member("exclude_dirs").at(1).as<std::string>(), "/tmp");
    for (const char* member :
         {"start_time", "finish_time", "total_dirs", "total_files", "scanned_files", "scanned_objects",
          "total_size", "scanned_size", "failure", "current", "task", "status", "id", "warn_files"})
        EXPECT_NO_THROW(got.member(member)) << member;
    // The loop above names 14 members; the exact size makes the test fail when a member is added
    // without being listed there.
    EXPECT_EQ(got.as<ipc::Struct>().size(), 14u);
    EXPECT_EQ(got.member("total_size").type(), ipc::Value::TYPE_LONGLONG);
    EXPECT_EQ(got.member("start_time").type(), ipc::Value::TYPE_LONG);
    EXPECT_EQ(got.member("status").as<int>(), ODSInfo::STOPPED);

    // An include given as a struct comes back as an array.
    ipc::Value entry(ipc::Struct{{"path", ipc::Value("/p")}, {"recurse", ipc::Value(false)}});
    const int structured = file(1000, with("include", ipc::Value(ipc::Struct{{"x", entry}})));
    const ipc::Value include =
        call(1000, "ods-get", {ipc::Value(structured)}).values.at(0).member("task").member("include");
    ASSERT_EQ(include.type(), ipc::Value::TYPE_ARRAY);
    EXPECT_EQ(include.at(0).member("path").as<std::string>(), "/p");

    // "ext" comes back as it was given, whatever it is.
    for (const ipc::Value& ext :
         {ipc::Value(5), ipc::Value(ipc::Struct{{"k", ipc::Value(1.5)}}), ipc::Value("")}) {
        const int withExt = file(1000, with("ext", ext));
        const ipc::Value back =
            call(1000, "ods-get", {ipc::Value(withExt)}).values.at(0).member("task").member("ext");
        // Only the type is compared: an int, a struct and a string must each come back as what
        // they were.
        EXPECT_EQ(back.type(), ext.type());
    }

    // A mask list holding an int is refused.
    OdsSettings settings;
    EXPECT_THROW(
        OdsSettings::fromValue(with("exclude_mask", ipc::Value(ipc::Array{ipc::Value("*.a"), ipc::Value(3)})),
                               settings),
        ipc::Exception);
    // fromValue fills its target as it goes: the first mask is already stored when the int behind
    // it throws. Whoever parses into settings that must survive a failure needs a separate object.
    EXPECT_EQ(settings.exclude_mask, std::vector<std::string>{"*.a"});
    // The text ends in the compiler's short type name, "Ss" for std::string; the "i" in other
    // tests is int.
    EXPECT_EQ(error(1000, "ods-add", {with("exclude_mask", ipc::Value(ipc::Array{ipc::Value(3)}))}),
              "Bad typecast into Ss");
}

// Turns settings into a value, back into settings and into a value again, then compares both
// values as XML text. The fixed seed gives the same sequence of numbers on each run, so a failing
// round can be repeated.
TEST(OdsSettingsForms, RandomSettingsRoundTrip) {
    std::mt19937 random(20270105);
    auto text = [&] { return "/p" + std::to_string(random() % 1000); };
    for (int round = 0; round < 200; ++round) {
        OdsSettings settings;
        // The count is drawn once and then run down, giving 0 to 3 entries, so empty lists are
        // covered as well.
        for (unsigned i = random() % 4; i > 0; --i) settings.include.push_back({text(), random() % 2 == 0});
        for (unsigned i = random() % 4; i > 0; --i) settings.exclude_dirs.push_back(text());
        for (unsigned i = random() % 4; i > 0; --i) settings.exclude_mask.push_back(text());
        settings.groups = static_cast<int>(random() % 32);
        settings.bases = static_cast<int>(random() % 4);
        settings.ext = random() % 2 ? ipc::Value(text()) : ipc::Value(static_cast<int>(random() % 100));
        for (bool* flag : {&settings.heuristic, &settings.follow_symlinks, &settings.ask_gui, &settings.cure,
                           &settings.remove_on_curefail, &settings.vetter, &settings.localfs})
            *flag = random() % 2 == 0;
        OdsSettings back;
        OdsSettings::fromValue(OdsSettings::toValue(settings), back);
        std::string first, second;
        // Both messages get the same kind and name, so their texts can differ only through the
        // settings.
        Response a(Response::KIND_EVENT, "x"), b(Response::KIND_EVENT, "x");
        a.values.push_back(OdsSettings::toValue(settings));
        b.values.push_back(OdsSettings::toValue(back));
        a.toXml(first);
        b.toXml(second);
        ASSERT_EQ(first, second) << round;
        // A member that toValue left out would be missing from both texts alike and the comparison
        // would still pass, so the include count and one flag are also checked directly.
        ASSERT_EQ(back.include.size(), settings.include.size());
        ASSERT_EQ(back.heuristic, settings.heuristic);
    }
}

TEST_F(ScanMethods, AFailedChangeKeepsTheSettings) {
    const int id = file(1000);
    // The string "3" stands where an int is needed. Since fromValue can throw halfway, this shows
    // that the half-read settings do not reach the task.
    EXPECT_EQ(error(1000, "ods-change", {ipc::Value(id), with("groups", ipc::Value("3"))}),
              "Bad typecast into i");
    const ipc::Value kept = call(1000, "ods-get", {ipc::Value(id)}).values.at(0).member("task");
    EXPECT_EQ(kept.member("groups").as<int>(), 3);
    EXPECT_EQ(kept.member("include").size(), 1);
    EXPECT_EQ(kept.member("exclude_dirs").size(), 1);
    ipc::Value changed = with("groups", ipc::Value(16));
    // An empty list must replace the one folder the task had; appending to the old list would
    // leave "/tmp" in it.
    changed.insert("exclude_dirs", ipc::Value(ipc::Array()));
    EXPECT_EQ(error(1000, "ods-change", {ipc::Value(id), changed}), "");
    EXPECT_EQ(task(1000, id)->settings.groups, 16);
    EXPECT_TRUE(task(1000, id)->settings.exclude_dirs.empty());
    // Uid 1001 has no client here, and ods-change answers that with the same text as ods-add,
    // ahead of any complaint about the id.
    EXPECT_EQ(error(1001, "ods-change", {ipc::Value(0), changed}), "Adding ODS-task by you is not allowed");
}

TEST_F(ScanMethods, CureAnswers) {
    const int id = file(1000);
    auto t = task(1000, id);
    Collector scanner;
    // The id is valid this time, so the missing third argument is what gets reported.
    EXPECT_EQ(error(1000, "ods-cure", {ipc::Value(id), ipc::Value(true)}), "Invalid number of arguments");
    // Not waiting: nothing is sent.
    t->connection = &scanner;
    t->state = ODSInfo::RUNNING;
    const Response idle = call(1000, "ods-cure", {ipc::Value(id), ipc::Value(true), ipc::Value(true)});
    EXPECT_EQ(idle.error, "");
    EXPECT_TRUE(idle.values.empty());
    EXPECT_TRUE(scanner.frames().empty());

    t->state = ODSInfo::ASKING;
    // Gives the event some content, so that the check below can see it being emptied by the
    // answer.
    t->event.values.push_back(ipc::Value(1));
    EXPECT_EQ(error(1000, "ods-cure", {ipc::Value(id), ipc::Value(true), ipc::Value(false)}), "");
    const std::vector<Response> frames = scanner.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].name, "scanner_ask_cure");
    EXPECT_TRUE(frames[0].isAnswer());
    // The values keep the order of the request: cure first, then whether to remove the file if
    // curing fails.
    EXPECT_TRUE(frames[0].values[0].as<bool>());
    EXPECT_FALSE(frames[0].values[1].as<bool>());
    EXPECT_EQ(t->state, ODSInfo::RUNNING);
    EXPECT_TRUE(t->event.values.empty());
    // The collector is a local that ends with this test body while the dispatcher lives on in the
    // fixture, so the task must not keep pointing at it.
    t->connection = nullptr;
}

TEST_F(ScanMethods, Lists) {
    EXPECT_EQ(error(1000, "ods-list"), "1000 is not GUI");
    EXPECT_EQ(error(0, "root-ods-list-ext", {ipc::Value("k")}), "0 is not GUI");
    // root-ods-list needs no attached client, unlike the two requests above; with no tasks it
    // simply answers nothing.
    EXPECT_TRUE(call(0, "root-ods-list").values.empty());
    dispatcher->registerClient(1000, &clients[1000]);
    EXPECT_TRUE(call(1000, "ods-list").values.empty());
    EXPECT_EQ(call(1000, "ods-list").error, "");

    file(1001);
    file(1000);
    file(1000);
    file(0, with("ext", ipc::Value(ipc::Struct{{"k", ipc::Value("v")}})));
    file(0, with("ext", ipc::Value(ipc::Struct{{"other", ipc::Value(1)}})));
    // Here "ext" is the plain string "k" and not a struct with a member "k"; it must not count as
    // a match.
    file(0, with("ext", ipc::Value("k")));
    const Response list = call(1000, "ods-list");
    ASSERT_EQ(list.values.size(), 2u);
    EXPECT_EQ(list.values[0].as<int>(), 0);
    EXPECT_EQ(list.values[1].as<int>(), 1);

    const Response all = call(0, "root-ods-list");
    std::vector<std::pair<int, int>> pairs;
    for (const ipc::Value& v : all.values)
        pairs.push_back({v.member("uid").as<int>(), v.member("id").as<int>()});
    // The pairs come ordered by uid and then by id, not in filing order: 1001 was filed first and
    // is listed last.
    EXPECT_EQ(pairs,
              (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {1000, 0}, {1000, 1}, {1001, 0}}));

    const Response ext = call(0, "root-ods-list-ext", {ipc::Value("k")});
    // Only the caller's own three tasks are listed, not those of 1000 and 1001. A task whose "ext"
    // struct has the asked member yields id and ext, two members; the others yield the id alone.
    ASSERT_EQ(ext.values.size(), 3u);
    EXPECT_EQ(ext.values[0].member("ext").as<std::string>(), "v");
    EXPECT_EQ(ext.values[0].as<ipc::Struct>().size(), 2u);
    EXPECT_EQ(ext.values[1].as<ipc::Struct>().size(), 1u);
    EXPECT_EQ(ext.values[2].as<ipc::Struct>().size(), 1u);
    EXPECT_EQ(ext.values[2].member("id").as<int>(), 2);
}

TEST_F(ScanMethods, DeletingDropsTheSchedulerLink) {
    const int linked = file(1000);
    const int plain = file(1000);
    // Links scheduler entry 7 to the first task; the second task stays unlinked, so deletion is
    // tried both with and without a link.
    dispatcher->scheduledTasks.insert(7, ODSID{1000, linked});
    EXPECT_EQ(error(1000, "ods-del", {ipc::Value(linked)}), "");
    ODSID found;
    EXPECT_FALSE(dispatcher->scheduledTasks.findRight(7, found));
    EXPECT_EQ(error(1000, "ods-del", {ipc::Value(plain)}), "");
    EXPECT_TRUE(call(1000, "ods-list").values.empty());
}

TEST_F(ScanMethods, WrongArgumentsAnswerTheValueLibrarysTexts) {
    // Registers the client too, so the ods-add calls below cannot fail for want of one.
    file(1000);
    EXPECT_EQ(error(1000, "ods-stop"), "Response::operator[] out of range");
    EXPECT_EQ(error(1000, "ods-stop", {ipc::Value("0")}), "Bad typecast into i");
    EXPECT_EQ(error(1000, "ods-add"), "Response::operator[] out of range");
    // "include" is named because it is the first member looked up in the settings; for
    // root-ods-stop below that is "id".
    EXPECT_EQ(error(1000, "ods-add", {ipc::Value(1)}), "Bad attempt ['include'] on non Struct value");
    EXPECT_EQ(error(0, "root-ods-list-ext", {ipc::Value(1)}), "Bad typecast into Ss");
    EXPECT_EQ(error(0, "root-ods-stop", {ipc::Value(1)}), "Bad attempt ['id'] on non Struct value");
}

}  // namespace
