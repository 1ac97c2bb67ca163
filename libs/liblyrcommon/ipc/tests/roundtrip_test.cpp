// Random nested values survive the trip through the writer and the reader.
#include <gtest/gtest.h>

#include "ipc/response.h"
#include "ipc_test_util.h"
#include "random_values.h"

using ipc::Value;

namespace {

TEST(IpcRoundTrip, RandomNestedValuesComeBackEqual) {
    ipctest::RandomValues random(20261217);
    for (int round = 0; round < 200; ++round) {
        Response sent(round % 3, "method_" + std::to_string(round), round % 2 ? "failed & <why>" : "");
        for (int i = round % 4; i > 0; --i) sent.values.push_back(random.make(3));

        const Response received(ipctest::xmlOf(sent));
        EXPECT_EQ(received.kind, sent.kind);
        EXPECT_EQ(received.name, sent.name);
        EXPECT_EQ(received.error, sent.error);
        ASSERT_EQ(received.values.size(), sent.values.size()) << ipctest::xmlOf(sent);
        for (size_t i = 0; i < sent.values.size(); ++i)
            EXPECT_TRUE(ipctest::sameValue(received.values[i], sent.values[i])) << ipctest::xmlOf(sent);
    }
}

}  // namespace

namespace {

// The XML library writes tab and carriage return as character references,
// so they survive instead of turning into blanks.
TEST(IpcRoundTrip, TabAndCarriageReturnInTexts) {
    Response sent(Response::KIND_ANSWER, "a\tb", "c\rd");
    sent.values.push_back(Value("e\tf\r\ng"));
    const Response received(ipctest::xmlOf(sent));
    EXPECT_EQ(received.name, "a\tb");
    EXPECT_EQ(received.error, "c\rd");
    EXPECT_EQ(received[0].as<std::string>(), "e\tf\r\ng");
}

}  // namespace
