// Bytes on the wire: ids, the header, untagged marshalling and the readers'
// refusals, over a real socket pair.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "rpc.h"
#include "rpc_internal.h"
#include "rpc_test_support.h"

namespace {

// Each test gets one stream socket pair with an RpcConnection around each end. What goes out on
// m_Sender or m_Pair[0] arrives at m_Receiver and m_Pair[1], and the other way round, so a test
// can drive one end through the library and check or feed the other with raw reads and writes.
class RpcWire : public ::testing::Test {
protected:
    void SetUp() override {
        // The transports must be registered first: the writer and reader tables the tests fetch
        // are looked up by transport type, and an unregistered type yields null.
        RPC_InitTransports();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_Pair), 0);
        // A socket carries both directions, so the same descriptor stands in both descriptor
        // fields.
        m_Sender = RpcConnection{RPC_TRANSPORT_PIPE, RPC_STATE_CONNECTED, m_Pair[0], m_Pair[0], nullptr};
        m_Receiver = RpcConnection{RPC_TRANSPORT_PIPE, RPC_STATE_CONNECTED, m_Pair[1], m_Pair[1], nullptr};
    }
    // Runs even when an ASSERT has ended the test early, so a lowered payload cap or a critical
    // flag left set cannot leak into the next test.
    void TearDown() override {
        RPC_SetMaxPayload(RPC_DEFAULT_MAX_PAYLOAD);
        RPC_LeaveCritical();
        close(m_Pair[0]);
        close(m_Pair[1]);
    }
    // Everything the receiver's socket holds right now.
    std::string drain() {
        std::string bytes;
        char chunk[256];
        // A quiet socket ends the loop, not a byte count, so an empty result means that nothing
        // was sent. Only the receiver's end is read; acknowledgements travel to m_Pair[0] and
        // never show up here.
        while (rpctest::waitReadable(m_Pair[1], 50)) {
            ssize_t n = read(m_Pair[1], chunk, sizeof chunk);
            if (n <= 0) break;
            bytes.append(chunk, n);
        }
        return bytes;
    }
    void sendRaw(const std::string& bytes) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(write(m_Pair[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Builds the 20 header bytes in host byte order with pid 0. The length is whatever the caller
    // claims and need not match the bytes sent after it, which the refusal tests use.
    static std::string header(uint32_t kind, uint32_t length, uint32_t iface, uint32_t method) {
        RpcMessageHeader h{kind, length, 0, iface, method};
        return std::string(reinterpret_cast<const char*>(&h), sizeof h);
    }

    // With -1 as the start value, a failed socketpair() leaves TearDown closing invalid
    // descriptors, which just fails, and not descriptor 0.
    int m_Pair[2] = {-1, -1};
    RpcConnection m_Sender{};
    RpcConnection m_Receiver{};
};

TEST_F(RpcWire, NameIdIsTheUninvertedCrcFromZero) {
    EXPECT_EQ(RPC_NameId(""), 0u);
    // This value tells the variant apart: the common CRC-32, which starts from all ones and
    // inverts its result, gives 0x352441C2 for the same three letters.
    EXPECT_EQ(RPC_NameId("abc"), 0xCA6598D0u);
    EXPECT_EQ(RPC_NameId("manager"), 0x6748FAC7u);
}

// The items carry no type tags, length prefixes or padding, so the reader must ask for them in the
// same order. The payload is 4 + 2 + 8 + 3 + 3 + 1 = 21 bytes, the 0x15 in the length word: "hi"
// takes its zero byte along and the null text is one zero byte. The pid word of a request stays 0.
// The expected bytes are little-endian.
TEST_F(RpcWire, ARequestIsTheHeaderAndTheUntaggedItems) {
    RpcBuffer* b = RPC_NewBuffer();
    const RpcWriterOps* out = RPC_MarshalOps(&m_Sender);
    int32_t i32 = 0x01020304;
    int16_t i16 = 0x0506;
    int64_t i64 = 0x0708090A0B0C0D0ELL;
    out->writeInt32s(b, &i32, 1);
    out->writeInt16s(b, &i16, 1);
    out->writeInt64s(b, &i64, 1);
    out->writeBytes(b, "xyz", 3);
    out->writeString(b, "hi");
    out->writeString(b, nullptr);
    ASSERT_EQ(RPC_SendMessage(&m_Sender, RPC_NameId("abc"), RPC_NameId(""), b), RPC_OK);
    RPC_FreeBuffer(b);
    const unsigned char golden[] = {0x01, 0x00, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xD0, 0x98, 0x65, 0xCA, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01,
                                    0x06, 0x05, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 'x',  'y',
                                    'z',  'h',  'i',  0x00, 0x00};
    EXPECT_EQ(drain(), std::string(reinterpret_cast<const char*>(golden), sizeof golden));
}

TEST_F(RpcWire, EmptyPayloadIsTwentyBytesAndReadsAsNoData) {
    RpcBuffer* b = RPC_NewBuffer();
    ASSERT_EQ(RPC_SendMessage(&m_Sender, 7, 9, b), RPC_OK);
    RPC_FreeBuffer(b);
    uint32_t iface = 7, method = 9;
    // Stale values on purpose: the read has to overwrite data and length even when there is no
    // payload, and must not free the old pointer, since address 1 was never allocated.
    RpcReadBuffer reader{reinterpret_cast<char*>(1), 5, 5};
    ASSERT_EQ(RPC_ReadMessage(&m_Receiver, &iface, &method, &reader), RPC_OK);
    EXPECT_EQ(reader.data, nullptr);
    EXPECT_EQ(reader.length, 0u);
    EXPECT_EQ(drain(), "");
}

// The two empty texts take one byte each and "full" takes five, which makes the 7 bytes used. Null
// and empty cannot be told apart after the trip.
TEST_F(RpcWire, NullAndEmptyTextsTravelAsOneZeroAndReadBackNull) {
    RpcBuffer* b = RPC_NewBuffer();
    const RpcWriterOps* out = RPC_MarshalOps(&m_Sender);
    out->writeString(b, nullptr);
    out->writeString(b, "");
    out->writeString(b, "full");
    ASSERT_EQ(b->used, 7u);
    EXPECT_EQ(std::string(b->data, 2), std::string("\0\0", 2));
    // The reader borrows the writer's storage, so b has to stay alive until the last read. Only
    // the non-empty text comes back as a separate allocation, which the test frees.
    RpcReadBuffer r{b->data, b->used, 0};
    const RpcReaderOps* in = RPC_UnmarshalOps(&m_Receiver);
    char* text = reinterpret_cast<char*>(1);
    in->readString(&r, &text);
    EXPECT_EQ(text, nullptr);
    in->readString(&r, &text);
    EXPECT_EQ(text, nullptr);
    in->readString(&r, &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "full");
    RPC_Free(text);
    EXPECT_EQ(r.position, 7u);
    RPC_FreeBuffer(b);
}

// A read that needs more than what is left returns 0 and keeps the position, so a smaller item can
// still be read from the same place. With 3 bytes left, the 4-byte and 8-byte reads fail and leave
// their targets untouched, while a failed text read sets its target to null.
TEST_F(RpcWire, ShortPayloadsReadNothingAndConsumeNothing) {
    char data[] = {'a', 'b', 'c'};  // no zero byte inside the payload
    RpcReadBuffer r{data, 3, 0};
    const RpcReaderOps* in = RPC_UnmarshalOps(&m_Receiver);
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(in->readString(&r, &text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(r.position, 0u);
    int32_t number = 42;
    EXPECT_EQ(in->readInt32s(&r, &number, 1), 0);
    EXPECT_EQ(number, 42);
    int64_t wide = 7;
    EXPECT_EQ(in->readInt64s(&r, &wide, 1), 0);
    EXPECT_EQ(wide, 7);
    EXPECT_EQ(r.position, 0u);
    int16_t half = 0;
    // The result counts bytes, not items: one 16-bit item gives 2.
    EXPECT_EQ(in->readInt16s(&r, &half, 1), 2);
    EXPECT_EQ(r.position, 2u);
    // A missing reply reads as zeros and null.
    number = 42;
    in->readInt32s(nullptr, &number, 1);
    EXPECT_EQ(number, 0);
    in->readString(nullptr, &text);
    EXPECT_EQ(text, nullptr);
}

// Since payload items are untagged, a request with one item missing would be misread from there
// on. The failed flag therefore sticks after the first lost write, even when memory is available
// again, and the send returns an error before a single byte goes out.
TEST_F(RpcWire, AFailedGrowRefusesTheSend) {
    RpcBuffer* b = RPC_NewBuffer();
    const RpcWriterOps* out = RPC_MarshalOps(&m_Sender);
    RPC_EnterCritical();  // allocations fail while the flag is set
    out->writeString(b, "lost");
    RPC_LeaveCritical();
    out->writeString(b, "later");  // ignored once failed
    EXPECT_EQ(b->failed, 1);
    EXPECT_EQ(b->used, 0u);
    EXPECT_EQ(RPC_SendMessage(&m_Sender, 1, 2, b), RPC_SYSTEM);
    RPC_FreeBuffer(b);
    EXPECT_EQ(drain(), "");
}

// A grow adds the shortfall or 50 bytes, whichever is larger. The first 4 bytes take the capacity
// from 0 to 50. The text then needs 120 + 1 more, 125 in all, which is 75 short, so the capacity
// becomes 125 exactly.
TEST_F(RpcWire, BuffersGrowByAtLeastFiftyBytes) {
    RpcBuffer* b = RPC_NewBuffer();
    int32_t v = 1;
    RPC_MarshalOps(&m_Sender)->writeInt32s(b, &v, 1);
    EXPECT_EQ(b->capacity, 50u);
    std::string big(120, 'q');
    RPC_MarshalOps(&m_Sender)->writeString(b, big.c_str());
    EXPECT_EQ(b->used, 125u);
    EXPECT_EQ(b->capacity, 50u + 75u);
    RPC_FreeBuffer(b);
}

// The reader answers on the same connection as soon as it accepts the message, echoing its
// interface and method, so the acknowledgement is found at the sender's end.
TEST_F(RpcWire, AnAcknowledgementCarriesThePidAndNoPayload) {
    sendRaw(header(1, 0, 5, 6));
    uint32_t iface = 5, method = 0;
    RpcReadBuffer reader{};
    ASSERT_EQ(RPC_ReadMessageAck(&m_Receiver, &iface, &method, &reader), RPC_OK);
    EXPECT_EQ(method, 6u);  // method 0 accepts any and hands it back
    RpcMessageHeader ack;
    ASSERT_TRUE(rpctest::waitReadable(m_Pair[0]));
    ASSERT_EQ(read(m_Pair[0], &ack, sizeof ack), static_cast<ssize_t>(sizeof ack));
    EXPECT_EQ(ack.kind, 1u);
    EXPECT_EQ(ack.length, 0u);
    EXPECT_EQ(ack.pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(ack.interfaceId, 5u);
    EXPECT_EQ(ack.methodId, 6u);
}

// A synchronous call reads its acknowledgement and reply in as few reads as
// what has arrived allows, on both kinds of connection: the same reply, the
// same refusals, and bytes after the reply flagged.
TEST_F(RpcWire, ACallForItsReplyTakesWhatHasArrivedAndNoMore) {
    const std::string big(5000, 'b');  // beyond what one read takes along
    struct Case {
        const char* what;
        std::string first, later;  // bytes there at once, bytes 50 ms later
        // acknowledged stays 1 when the reply after a good acknowledgement is refused, so the
        // caller can tell that the request had been accepted. trailing is compared for successful
        // calls only.
        int result, acknowledged, trailing;
        std::string payload;
    };
    // Unlike header(), this sets a pid, so a 4242 handed back by the call can only come from the
    // acknowledgement.
    auto ack = [](uint32_t method) {
        RpcMessageHeader h{1, 0, 4242, 5, method};
        return std::string(reinterpret_cast<const char*>(&h), sizeof h);
    };
    // The cuts fall at awkward places: "split header" delivers 20 + 7 bytes, then the other 13
    // with the payload, and "big reply" brings 100 of its 5000 bytes along with the headers. The
    // reply above the cap sends no payload at all, so it has to be refused from its length word
    // alone.
    const Case cases[] = {
        {"together", ack(6) + header(1, 3, 5, 6) + "abc", "", RPC_OK, 1, 0, "abc"},
        {"reply later", ack(6), header(1, 3, 5, 6) + "abc", RPC_OK, 1, 0, "abc"},
        {"split header", ack(6) + header(1, 3, 5, 6).substr(0, 7), header(1, 3, 5, 6).substr(7) + "abc", RPC_OK, 1, 0,
         "abc"},
        {"empty reply", ack(6) + header(1, 0, 5, 6), "", RPC_OK, 1, 0, ""},
        {"big reply", ack(6) + header(1, 5000, 5, 6) + big.substr(0, 100), big.substr(100), RPC_OK, 1, 0, big},
        {"bytes after the reply", ack(6) + header(1, 3, 5, 6) + "abcXYZ", "", RPC_OK, 1, 1, "abc"},
        {"another acknowledgement", ack(7) + header(1, 3, 5, 6) + "abc", "", RPC_WRONG_METHOD, 0, 0, ""},
        {"another reply method", ack(6) + header(1, 3, 5, 7) + "abc", "", RPC_WRONG_METHOD, 1, 0, ""},
        {"another reply interface", ack(6) + header(1, 3, 9, 6) + "abc", "", RPC_WRONG_INTERFACE, 1, 0, ""},
        {"another reply kind", ack(6) + header(2, 3, 5, 6) + "abc", "", RPC_WRONG_KIND, 1, 0, ""},
        {"reply above the cap", ack(6) + header(1, 0xFFFFFFF0u, 5, 6), "", RPC_SYSTEM, 1, 0, ""},
        {"hang-up after the acknowledgement", ack(6), "", RPC_SYSTEM, 1, 0, ""},
    };
    // The descriptors are socket pairs in both rounds; only the type in the connection differs,
    // and with it the path through the library.
    for (int type : {RPC_TRANSPORT_PIPE, RPC_TRANSPORT_UNIX}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (type == RPC_TRANSPORT_UNIX ? " (socket)" : " (pipe)"));
            int pair[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            RpcConnection caller{type, RPC_STATE_CONNECTED, pair[0], pair[0], nullptr};
            // Written before the call starts, so the acknowledgement is already waiting when the
            // request goes out.
            ASSERT_EQ(write(pair[1], c.first.data(), c.first.size()), static_cast<ssize_t>(c.first.size()));
            std::thread server([&] {
                usleep(50000);
                if (!c.later.empty()) (void)!write(pair[1], c.later.data(), c.later.size());
                // Closes only the writing direction: the caller sees the end of its input where it
                // would otherwise wait for a reply, and the request can still be read from pair[1]
                // below.
                if (std::string(c.what).find("hang-up") == 0) shutdown(pair[1], SHUT_WR);
            });
            RpcBuffer* request = RPC_NewBuffer();
            RPC_MarshalOps(&caller)->writeString(request, "req");
            pid_t pid = 0;
            RpcReadBuffer reply{};
            // Starting at -1 shows whether the call sets acknowledged itself, including the 0 for
            // a refused acknowledgement.
            int acknowledged = -1, trailing = -1;
            EXPECT_EQ(RPC_CallForReply(&caller, 5, 6, request, &pid, &reply, &acknowledged, &trailing), c.result);
            server.join();
            RPC_FreeBuffer(request);
            EXPECT_EQ(acknowledged, c.acknowledged);
            EXPECT_EQ(pid, c.acknowledged ? 4242 : 0);
            if (c.result == RPC_OK) {
                EXPECT_EQ(trailing, c.trailing);
                EXPECT_EQ(std::string(reply.data ? reply.data : "", reply.length), c.payload);
                EXPECT_EQ(reply.position, 0u);
            } else {
                EXPECT_EQ(reply.data, nullptr);
            }
            RPC_Free(reply.data);
            char sent[64] = {};
            // The 20 header bytes plus "req" and its zero byte make 24. The request is complete in
            // every case, even where the answer was refused.
            ASSERT_EQ(read(pair[1], sent, sizeof sent), 24) << "the request went out whole";
            EXPECT_STREQ(sent + sizeof(RpcMessageHeader), "req");
            close(pair[0]);
            close(pair[1]);
        }
    }
}

// A served connection's requests that arrive together are taken apart: each
// is acknowledged in turn with the given pid, and what follows one request is
// kept for the next.
TEST_F(RpcWire, RequestsReadAheadAreServedInTurn) {
    const std::string big(6000, 'r');
    // The first burst holds two whole requests and the third one's header with half its payload.
    // The zero byte is appended separately because a plain literal would end at it.
    sendRaw(header(1, 2, 5, 6) + "a" + std::string(1, '\0') + header(1, 0, 5, 7) + header(1, 6000, 5, 8) +
            big.substr(0, 3000));
    std::thread late([&] {
        usleep(50000);
        sendRaw(big.substr(3000) + header(1, 1, 9, 6) + "x");
    });
    RpcReadAhead ahead;
    // The same object must be passed to every read on this connection: bytes taken beyond one
    // request are kept in it, and a fresh one would lose them. have starts at 0 because nothing
    // has been read yet.
    ahead.have = 0;
    struct Limit {  // a lost piece fails the read instead of waiting for ever
        Limit() { RPC_SetTransferLimit(10); }
        ~Limit() { RPC_SetTransferLimit(0); }
    } limit;
    struct Expected {
        int result;
        uint32_t method;
        std::string payload;
    } expected[] = {{RPC_OK, 6, std::string("a") + '\0'}, {RPC_OK, 7, ""}, {RPC_OK, 8, big}, {RPC_WRONG_INTERFACE, 0, ""}};
    for (const Expected& e : expected) {
        uint32_t method = 0;
        RpcReadBuffer request{};
        ASSERT_EQ(RPC_ReadRequestAhead(&m_Receiver, 5, &method, &request, &ahead, 4343), e.result);
        if (e.result != RPC_OK) break;
        EXPECT_EQ(method, e.method);
        EXPECT_EQ(std::string(request.data ? request.data : "", request.length), e.payload);
        RPC_Free(request.data);
        RpcMessageHeader ack;
        ASSERT_TRUE(rpctest::waitReadable(m_Pair[0]));
        ASSERT_EQ(read(m_Pair[0], &ack, sizeof ack), static_cast<ssize_t>(sizeof ack));
        // The pid is the one passed to the read, whereas RPC_ReadMessageAck answers with the
        // process's own.
        EXPECT_EQ(ack.pid, 4343u);
        EXPECT_EQ(ack.methodId, e.method);
        EXPECT_EQ(ack.length, 0u);
    }
    late.join();
}

// A call takes only the acknowledgement of its own interface and method.
TEST_F(RpcWire, ACallTakesOnlyItsOwnAcknowledgement) {
    struct Case {
        const char* what;
        uint32_t kind, length, iface, method;
        int result;
    } cases[] = {
        {"its own", 1, 0, 5, 6, RPC_OK},
        {"another method", 1, 0, 5, 7, RPC_WRONG_METHOD},
        {"another interface", 1, 0, 9, 6, RPC_WRONG_INTERFACE},
        {"another kind", 2, 0, 5, 6, RPC_WRONG_KIND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RpcMessageHeader ack{c.kind, c.length, 4242, c.iface, c.method};
        // With the answer already in the socket, the call needs no second thread. The length is 0
        // in every case, so a refused acknowledgement leaves nothing behind and the next round
        // starts at its own header.
        ASSERT_EQ(write(m_Pair[1], &ack, sizeof ack), static_cast<ssize_t>(sizeof ack));
        RpcBuffer* buffer = RPC_NewBuffer();
        pid_t pid = 0;
        EXPECT_EQ(RPC_Call(&m_Sender, 5, 6, buffer, &pid), c.result);
        EXPECT_EQ(pid, c.result == RPC_OK ? 4242 : 0);
        RPC_FreeBuffer(buffer);
        drain();
    }
}

TEST_F(RpcWire, PayloadsAboveTheCapFailBeforeAllocating) {
    RPC_SetMaxPayload(100);
    // One byte over the cap of 100, the smallest length that has to be refused.
    sendRaw(header(1, 101, 5, 6) + std::string(101, 'p'));
    uint32_t iface = 5, method = 6;
    RpcReadBuffer reader{};
    EXPECT_EQ(RPC_ReadMessage(&m_Receiver, &iface, &method, &reader), RPC_SYSTEM);
    RPC_SetMaxPayload(RPC_DEFAULT_MAX_PAYLOAD);
    drain();  // a refused payload stays unread; the connection is discarded

    // 0xFFFFFFFF with the sender still open: refused at once, not waited for.
    signal(SIGALRM, RPC_OnStopSignal);
    alarm(5);
    sendRaw(header(1, 0xFFFFFFFFu, 5, 6));
    // Both are passed by address, so they are set again after the failed read.
    iface = 5;
    method = 6;
    EXPECT_EQ(RPC_ReadMessage(&m_Receiver, &iface, &method, &reader), RPC_SYSTEM);
    // The alarm is cancelled before the default action comes back, because that action would end
    // the process.
    alarm(0);
    EXPECT_EQ(RPC_StopRequested(), 0);
    signal(SIGALRM, SIG_DFL);
}

TEST_F(RpcWire, TypeThreeSwapsOnlyTheHeaderWords) {
    RpcMessageHeader h{1, 2, 3, 4, 5};
    // Swapping reverses the four bytes of each word, 1 to 0x01000000, so doing it twice restores
    // the value: length is 2 again after the way in. For the UNIX type the same call changes
    // nothing.
    RPC_SwapHeaderOut(&h, RPC_TRANSPORT_SWAPPED);
    EXPECT_EQ(h.kind, 0x01000000u);
    EXPECT_EQ(h.methodId, 0x05000000u);
    RPC_SwapHeaderIn(&h, RPC_TRANSPORT_SWAPPED);
    EXPECT_EQ(h.length, 2u);
    RPC_SwapHeaderOut(&h, RPC_TRANSPORT_UNIX);
    EXPECT_EQ(h.pid, 3u);
    // Payload values use the same writers for every type.
    RpcConnection swapped{RPC_TRANSPORT_SWAPPED, 0, -1, -1, nullptr};
    EXPECT_EQ(RPC_MarshalOps(&swapped), nullptr);  // no type-3 transport is registered
}

}  // namespace

namespace {

TEST(RpcLimits, DescriptorsBeyondTheSetsAreRefused) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit raised = limit;
    // F_DUPFD fails when its lower bound is not below the soft limit, so that limit is set first,
    // to no more than the hard limit allows. It is put back at the end because it applies to the
    // whole process.
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 10240);
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0 || raised.rlim_cur < 10240) GTEST_SKIP() << "descriptor limit too low";
    RPC_InitTransports();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int high = fcntl(pair[0], F_DUPFD, RPC_MAX_FDS);
    ASSERT_GE(high, RPC_MAX_FDS);
    // The four bytes asked for below are already there, so the read can fail only over the
    // descriptor's number, not for lack of data.
    ASSERT_EQ(write(pair[1], "data", 4), 4);
    RpcConnection c{RPC_TRANSPORT_PIPE, RPC_STATE_CONNECTED, high, high, nullptr};
    char buffer[4];
    EXPECT_EQ(RPC_ReadFull(&c, buffer, 4), RPC_SYSTEM);
    EXPECT_EQ(RPC_WriteFull(&c, "x", 1), RPC_SYSTEM);
    const RpcSelectorOps* sel = RPC_TransportOf(&c)->selector;
    RpcDescSet* set = sel->newSet(0);
    sel->clearSet(set);
    // An add out of range is dropped, not stored past the end of the set, and both queries then
    // answer as for an untouched set.
    sel->addToSet(&c, set);
    EXPECT_EQ(sel->isEmpty(set), 1);
    EXPECT_EQ(sel->isInSet(&c, set), 0);
    sel->freeSet(set);
    close(high);
    close(pair[0]);
    close(pair[1]);
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(RpcLimits, TheSelectorWaitsOnADescriptorAbove1024) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0 || raised.rlim_cur < 2100) GTEST_SKIP() << "descriptor limit too low";
    RPC_InitTransports();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int high = fcntl(pair[0], F_DUPFD, 2000);
    // A copy of the other end: it would become readable only if something were written to pair[0],
    // and nothing is. It checks that a waiting descriptor without data is not reported.
    const int quiet = fcntl(pair[1], F_DUPFD, 1500);
    ASSERT_GE(high, 2000);
    ASSERT_GE(quiet, 1500);
    RpcConnection c{RPC_TRANSPORT_PIPE, RPC_STATE_CONNECTED, high, high, nullptr};
    RpcConnection idle{RPC_TRANSPORT_PIPE, RPC_STATE_CONNECTED, quiet, quiet, nullptr};
    const RpcSelectorOps* sel = RPC_TransportOf(&c)->selector;
    RpcDescSet* readSet = sel->newSet(0);
    RpcDescSet* writeSet = sel->newSet(1);
    sel->clearSet(readSet);
    sel->clearSet(writeSet);
    sel->addToSet(&c, readSet);
    sel->addToSet(&idle, readSet);
    timeval none{0, 0};
    EXPECT_EQ(sel->select(readSet, nullptr, &none), 0) << "nothing to read yet";
    EXPECT_EQ(sel->isInSet(&c, readSet), 0);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    // select() leaves only the ready descriptors in a set, so after the empty result both have to
    // be added again.
    sel->addToSet(&c, readSet);
    sel->addToSet(&idle, readSet);
    sel->addToSet(&c, writeSet);
    timeval wait{5, 0};
    // The same descriptor counts once in each set it is ready in, hence 2; poll() would count it
    // once. idle adds nothing.
    EXPECT_EQ(sel->select(readSet, writeSet, &wait), 2) << "readable and writable, as select() counts";
    EXPECT_EQ(sel->isInSet(&c, readSet), 1);
    EXPECT_EQ(sel->isInSet(&idle, readSet), 0);
    EXPECT_EQ(sel->isInSet(&c, writeSet), 1);
    sel->freeSet(readSet);
    sel->freeSet(writeSet);
    close(high);
    close(quiet);
    close(pair[0]);
    close(pair[1]);
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
