/*
 * Tests the length header and the two readers that cut a byte stream into messages. Helper hands
 * each complete message to an action during put, while NAHelper holds a frame ready until get
 * fetches it. Most tests build frames with frameOf or withHeader, feed them in chosen pieces and
 * check the result of put along with the names received. The failure tests also show which bytes
 * stay buffered, as a later empty put picks them up again.
 */
#include "ipc/framing.h"

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipc_test_util.h"

using ipc::Value;

namespace {

class Collect : public ipc::HelperAction {
public:
    void onMessage(Response& message) override {
        // Recorded before the throw, so a refused message still shows up in names.
        names.push_back(message.name);
        if (message.name == throwOn) throw std::runtime_error("refused");
    }
    std::vector<std::string> names;
    std::string throwOn = "(none)";
};

std::string frameOf(const std::string& name) {
    std::string out;
    Response(Response::KIND_EVENT, name).toFrame(out);
    return out;
}

std::string withHeader(const std::string& header, const std::string& text) {
    std::string h = header;
    // Pads to the fixed header width; a header longer than ten characters would be cut.
    h.resize(10, ' ');
    return h + text;
}

int putAll(Helper& h, const std::string& bytes) {
    return h.put(bytes.data(), static_cast<int>(bytes.size()));
}

int putAll(NAHelper& h, const std::string& bytes) {
    return h.put(bytes.data(), static_cast<int>(bytes.size()));
}

// Returns the text of a runtime_error, or a marker when nothing is thrown, so a missing exception
// fails the comparison; exceptions of other types pass through.
std::string runtimeFailure(std::function<void()> f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(IpcFraming, HeaderIsTheLengthLeftAlignedInTenCharacters) {
    const std::string text(123, 'x');
    // The old contents show that frameText replaces its output instead of appending.
    std::string out = "old";
    ipc::frameText(text, out);
    EXPECT_EQ(out, "123       " + text);

    Response r(Response::KIND_EVENT, "monitor_start");
    std::string xml;
    r.toXml(xml);
    r.toFrame(out);
    EXPECT_EQ(out, withHeader(std::to_string(xml.size()), xml));
}

TEST(IpcFraming, HeaderForms) {
    // Blanks around the digits and leading zeros are allowed, signs and inner blanks are not.
    // 4294967296 does not fit 32 bits and so is no number, while 4294967295 fits but lies above
    // the maximum of UINT32_MAX - 1 passed below, which makes it a bad size.
    const std::pair<const char*, ipc::HeaderResult> cases[] = {
        {"   42     ", ipc::HEADER_OK},
        {"0000000042", ipc::HEADER_OK},
        {"42\t\r\n\v\f   ", ipc::HEADER_OK},
        {"4 2       ", ipc::HEADER_NOT_A_NUMBER},
        {"-42       ", ipc::HEADER_NOT_A_NUMBER},
        {"+42       ", ipc::HEADER_NOT_A_NUMBER},
        {"42x       ", ipc::HEADER_NOT_A_NUMBER},
        {"          ", ipc::HEADER_NOT_A_NUMBER},
        {"4294967296", ipc::HEADER_NOT_A_NUMBER},
        {"0         ", ipc::HEADER_BAD_SIZE},
        {"0000000000", ipc::HEADER_BAD_SIZE},
        {"4294967295", ipc::HEADER_BAD_SIZE},
    };
    for (const auto& c : cases) {
        uint32_t length = 0;
        EXPECT_EQ(ipc::readFrameHeader(c.first, UINT32_MAX - 1, length), c.second) << c.first;
        if (c.second == ipc::HEADER_OK) {
            EXPECT_EQ(length, 42u);
        }
    }
    uint32_t length = 0;
    // The maximum itself, 64 * 1024 * 1024 = 67108864, is still allowed; one more is not.
    EXPECT_EQ(ipc::readFrameHeader("67108864  ", ipc::kDefaultMaxFrameLength, length), ipc::HEADER_OK);
    EXPECT_EQ(ipc::readFrameHeader("67108865  ", ipc::kDefaultMaxFrameLength, length), ipc::HEADER_BAD_SIZE);
}

TEST(IpcHelper, RefusesANullAction) {
    EXPECT_EQ(runtimeFailure([] { Helper h(nullptr); }), "Null pointer as action in Helper::Helper(action)");
}

TEST(IpcHelper, ByteByByteDeliveryYieldsOneMessage) {
    Collect action;
    Helper h(&action);
    const std::string frame = frameOf("one");
    for (size_t i = 0; i < frame.size(); ++i) {
        EXPECT_EQ(h.put(&frame[i], 1), 1);
        // The action must run on the last byte of the frame, neither earlier nor later.
        EXPECT_EQ(action.names.size(), i + 1 == frame.size() ? 1u : 0u);
    }
    EXPECT_EQ(h.buffer(), "");
}

TEST(IpcHelper, ThreeFramesInOneChunkArriveInOrder) {
    Collect action;
    Helper h(&action);
    const std::string partial = frameOf("d");
    // Fifteen characters are the ten of the header and five of the text; an unfinished frame at
    // the end still counts as success.
    EXPECT_EQ(putAll(h, frameOf("a") + frameOf("b") + frameOf("c") + partial.substr(0, 15)), 1);
    EXPECT_THAT(action.names, testing::ElementsAre("a", "b", "c"));
    // The header of the partial frame has been read and dropped.
    EXPECT_EQ(h.buffer(), partial.substr(10, 5));
}

TEST(IpcHelper, BadHeaderIsSticky) {
    for (const char* header : {"4 2", "-42", "0", "x"}) {
        Collect action;
        Helper h(&action);
        EXPECT_EQ(putAll(h, withHeader(header, "")), 0) << header;
        // The bad header is still in front, so even a good frame behind it is not reached.
        EXPECT_EQ(putAll(h, frameOf("later")), 0);
        EXPECT_EQ(h.put("", 0), 0);
        EXPECT_TRUE(action.names.empty());
    }
}

TEST(IpcHelper, LengthAboveTheMaximumIsABadHeader) {
    Collect action;
    Helper h(&action);
    EXPECT_EQ(h.maxFrameLength(), 64u * 1024 * 1024);
    EXPECT_EQ(putAll(h, "4294967295"), 0);

    Helper small(&action, 50);
    const std::string frame = frameOf("x");
    // With ten characters of header, more than 60 means a text above the limit of 50.
    ASSERT_GT(frame.size(), 60u);
    EXPECT_EQ(putAll(small, frame), 0);
    small.setMaxFrameLength(1000);
    // The refused bytes were kept: under the raised limit an empty put reads the same header again
    // and delivers the message.
    EXPECT_EQ(putAll(small, ""), 1);
    EXPECT_THAT(action.names, testing::ElementsAre("x"));
}

TEST(IpcHelper, AThrowingActionOrABadTextLosesOnlyItsFrame) {
    Collect action;
    action.throwOn = "b";
    Helper h(&action);
    // The throw ends this put with 0 after "b" is dropped; "c" stays buffered until the empty put
    // below.
    EXPECT_EQ(putAll(h, frameOf("a") + frameOf("b") + frameOf("c")), 0);
    EXPECT_THAT(action.names, testing::ElementsAre("a", "b"));
    EXPECT_EQ(h.put("", 0), 1);
    EXPECT_THAT(action.names, testing::ElementsAre("a", "b", "c"));

    // The header matches the five characters of "<bad>", so only the parse fails and the reader
    // still knows where "d" begins.
    EXPECT_EQ(putAll(h, withHeader("5", "<bad>") + frameOf("d")), 0);
    EXPECT_EQ(h.put("", 0), 1);
    EXPECT_THAT(action.names, testing::ElementsAre("a", "b", "c", "d"));
}

TEST(IpcHelper, NegativeLengthThrows) {
    Collect action;
    Helper h(&action);
    EXPECT_THROW(h.put("x", -1), std::runtime_error);
}

TEST(IpcNAHelper, FramesBecomeReadyOneAtATime) {
    NAHelper h;
    EXPECT_TRUE(h.empty());
    const std::string frame = frameOf("a");
    // Nine bytes are one short of a header; the next five complete it and bring four characters of
    // text, so no frame is ready yet.
    EXPECT_EQ(h.put(frame.data(), 9), 0);
    EXPECT_EQ(h.put(frame.data() + 9, 5), 0);
    EXPECT_EQ(putAll(h, frame.substr(14) + frameOf("b") + frameOf("c")), 1);
    std::vector<std::string> names;
    // No put runs inside the loop, so get itself must make the next buffered frame ready.
    while (!h.empty()) {
        Response r;
        h.get(r);
        names.push_back(r.name);
    }
    EXPECT_THAT(names, testing::ElementsAre("a", "b", "c"));
    // An empty put reports whether a frame is ready, and here all three have been fetched.
    EXPECT_EQ(h.put(nullptr, 0), 0);
}

TEST(IpcNAHelper, GetWithNothingReadyLeavesTheMessage) {
    NAHelper h;
    Response r(Response::KIND_ANSWER, "keep", "err");
    r.values.push_back(Value(1));
    // With no frame ready, get returns without throwing and without touching its argument.
    h.get(r);
    EXPECT_EQ(r.name, "keep");
    EXPECT_EQ(r.values.size(), 1u);
}

TEST(IpcNAHelper, ErrorTexts) {
    EXPECT_EQ(runtimeFailure([] { NAHelper().put("x", -1); }), "NAHelper::put wrong buffer size");
    // putAll takes a non-const reference, which a temporary NAHelper cannot bind to; the
    // dereferenced pointer can, and its object lives until the call is over.
    EXPECT_EQ(runtimeFailure([] { putAll(*std::make_unique<NAHelper>(), withHeader("4 2", "")); }),
              "NAHelper::put invalid header");
    EXPECT_EQ(runtimeFailure([] { putAll(*std::make_unique<NAHelper>(), withHeader("-42", "")); }),
              "NAHelper::put invalid header");
    // Zero and a length above the maximum are well-formed numbers, so they get the size message
    // instead.
    EXPECT_EQ(runtimeFailure([] { putAll(*std::make_unique<NAHelper>(), withHeader("0", "")); }),
              "NAHelper::put invalid header size");
    EXPECT_EQ(runtimeFailure([] { putAll(*std::make_unique<NAHelper>(), withHeader("4294967295", "")); }),
              "NAHelper::put invalid header size");
}

TEST(IpcNAHelper, BadHeaderKeepsFailing) {
    NAHelper h;
    EXPECT_THROW(putAll(h, withHeader("x", "")), std::runtime_error);
    // As with Helper, a good frame cannot get past the bad header, but here each put throws
    // instead of returning 0.
    EXPECT_THROW(putAll(h, frameOf("a")), std::runtime_error);
}

TEST(IpcNAHelper, FailedParseLeavesTheFrameForTheNextPut) {
    NAHelper h;
    // put looks at the header only, so a frame whose text does not parse still counts as ready.
    EXPECT_EQ(putAll(h, withHeader("5", "<bad>") + frameOf("b")), 1);
    Response r;
    EXPECT_THROW(h.get(r), ipc::Exception);
    EXPECT_TRUE(h.empty());
    // After the failed get nothing is ready, yet the frame is still buffered, and an empty put
    // makes it ready again.
    EXPECT_EQ(h.put(nullptr, 0), 1);
    // It is the same bad frame that fails once more; "b" behind it is not reached.
    EXPECT_THROW(h.get(r), ipc::Exception);
}

}  // namespace
