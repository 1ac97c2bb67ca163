// A dispatcher of its own for each test, published as the process's one,
// over a private installation; connections that only collect output.
#ifndef LYR_MIDDLEWARE_TESTS_DISPATCHERFIXTURE_H
#define LYR_MIDDLEWARE_TESTS_DISPATCHERFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configfixture.h"
#include "ipc/framing.h"
#include "mydispatcher.h"
#include "writesocket.h"

namespace mwtest {

// Opens up the dispatcher's records for checks.
class TestDispatcher : public MyDispatcher {
public:
    using MyDispatcher::clients;
    using MyDispatcher::heartbeats;
    using MyDispatcher::roles;
    using MyDispatcher::scheduleSaver;
    using MyDispatcher::schedulePending;
    using MyDispatcher::tasksByPid;
};

// A connection without a descriptor: whatever is sent stays in its output.
class Collector : public WriteSocket {
public:
    int events() override { return 0; }
    // Every frame of the pending output, which is then empty.
    std::vector<Response> frames() {
        std::vector<Response> out;
        NAHelper helper;
        helper.put(pending.data(), static_cast<int>(pending.size()));
        while (!helper.empty()) {
            Response message;
            helper.get(message);
            out.push_back(message);
        }
        pending.clear();
        return out;
    }
};

// The messages queued for a uid, taken one frame at a time.
inline std::vector<Response> takeMessages(MyDispatcher& dispatcher, uid_t uid) {
    std::vector<Response> messages;
    for (;;) {
        std::string output;
        dispatcher.popMessage(uid, output);
        if (output.empty()) return messages;
        messages.emplace_back(output.substr(ipc::kFrameHeaderLength));
    }
}

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() {
        install.writeConfig("[network]\nMiddlewareAddress=" + install.file("mw.sock") + "\n");
        dispatcher.reset(new TestDispatcher());
        MyDispatcher::setInstanceForTests(dispatcher.get());
    }
    ~DispatcherTest() override { MyDispatcher::setInstanceForTests(nullptr); }

    static Response message(int kind, const std::string& name, uid_t uid, pid_t pid = 100) {
        Response m(kind, name);
        m.uid = uid;
        m.gid = 0;
        m.pid = pid;
        return m;
    }
    // The names of the messages queued for a uid, taken one frame at a time.
    std::vector<std::string> drain(uid_t uid) {
        std::vector<std::string> names;
        for (;;) {
            std::string output;
            dispatcher->popMessage(uid, output);
            if (output.empty()) return names;
            NAHelper helper;
            helper.put(output.data(), static_cast<int>(output.size()));
            Response m;
            helper.get(m);
            EXPECT_TRUE(helper.empty()) << "one frame per call";
            names.push_back(m.name);
        }
    }

    Installation install;
    std::unique_ptr<TestDispatcher> dispatcher;
};

}  // namespace mwtest

#endif
