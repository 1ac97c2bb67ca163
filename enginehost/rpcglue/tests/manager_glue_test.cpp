// The "manager" interface between a real forked manager test server and
// its client: items in table order, null texts, Finit without a reply and a
// second registration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "manager_glue.h"
#include "rpc_test_support.h"
#include "testsupport/tempdir.h"

namespace {

// strdup must not be given null, and a path can arrive as null because an empty text does.
char* copy(const char* text) { return text ? strdup(text) : nullptr; }

// Init answers which texts arrived null and echoes days and mailFlag.
void testInit(const char* backupFolder, const char* vetDbPath, int16_t days, int16_t mailFlag, int16_t* status) {
    *status = static_cast<int16_t>((backupFolder == nullptr ? 1 : 0) | (vetDbPath == nullptr ? 2 : 0) | days << 2 |
                                   mailFlag << 8);
}

// RPC_Fatal runs before any status is written, so the client has to notice the missing reply by
// itself.
void testFinit(int16_t*) { RPC_Fatal(); }  // the manager ends without answering

// The numbers in the answer all differ, so two items swapped on the way would show up as a wrong
// field. The status echoes setVariant, which proves that the argument arrived.
void testLoadBases(const char* basesPath, int16_t setVariant, ManagerBasesRecord* bases, int32_t* status,
                   char** errorText, int16_t* replyStatus) {
    *bases = ManagerBasesRecord{copy(basesPath), 11, 22, 2026, 17, 12};
    *status = setVariant;
    *errorText = copy("no error");
    *replyStatus = 5;
}

// Mixes a filled text with a null one, so the reply has to carry both kinds side by side.
void testGetLocalServer(char** socketPath, int32_t* status, char** text, int16_t* replyStatus) {
    *socketPath = copy("/run/scan.sock");
    *status = 3;
    *text = nullptr;
    *replyStatus = 0;
}

// Gives each test its own forked manager on a socket in a temporary directory, with one attached
// client.
class ManagerGlue : public ::testing::Test {
protected:
    void SetUp() override {
        rpctest::becomeSubreaper();
        RPC_InitTransports();
        m_Path = m_Dir.file("manager.sock");
        ASSERT_EQ(RPC_NewInstance(&m_Server), RPC_OK);
        ASSERT_EQ(RPC_BindInstance(m_Server, RPC_TRANSPORT_UNIX, 0, m_Path.c_str()), RPC_OK);
        // The first member is an output: it starts as null and registration fills it in, which
        // SetUp checks and TearDown relies on.
        m_Table = ManagerServerTable{nullptr, testInit, testFinit, testLoadBases, testGetLocalServer};
        RpcServerRegistration registration{m_Server, 0};
        ASSERT_EQ(Manager_RegisterServer(&registration, &m_Table, rpctest::stopHandlerHook), RPC_OK);
        ASSERT_NE(m_Table.stopHandle, nullptr);
        // Noted while the server runs, because TearDown still needs the group after the stop.
        m_Group = m_Server->serverGroup;

        ASSERT_EQ(Manager_CreateClient(&m_Client), RPC_OK);
        // The client gets an instance of its own, bound to the same socket path; the server's
        // instance is not reused.
        RpcInstance* client = nullptr;
        ASSERT_EQ(RPC_NewInstance(&client), RPC_OK);
        ASSERT_EQ(RPC_BindInstance(client, RPC_TRANSPORT_UNIX, 0, m_Path.c_str()), RPC_OK);
        ASSERT_EQ(m_Client->attach(client), RPC_OK);
    }
    void TearDown() override {
        // The client lets go before the server is stopped. The wait then proves that no process of
        // the group outlives the test.
        m_Client->release();
        m_Table.stopHandle->stop();
        EXPECT_TRUE(rpctest::waitGroupGone(m_Group));
        unlink(m_Path.c_str());
    }

    testsupport::TempDir m_Dir;
    std::string m_Path;
    RpcInstance* m_Server = nullptr;
    pid_t m_Group = 0;
    ManagerServerTable m_Table{};
    const ManagerClientOps* m_Client = nullptr;
};

TEST_F(ManagerGlue, InitCarriesNullTextsAndNumbersInOrder) {
    int16_t status = -1;
    ASSERT_EQ(Manager_Init(nullptr, nullptr, 3, 1, &status), RPC_OK);
    // Both texts are null, giving 1 and 2; days 3 shifted by 2 gives 12 and mailFlag 1 shifted by
    // 8 gives 256, so the status is 271.
    EXPECT_EQ(status, 1 | 2 | 3 << 2 | 1 << 8);
    ASSERT_EQ(Manager_Init("/backup", "/var/vet.db", 0, 0, &status), RPC_OK);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(Manager_Init("", "", 0, 0, &status), RPC_OK);
    EXPECT_EQ(status, 3) << "the empty text arrives as null";
}

TEST_F(ManagerGlue, LoadBasesAndGetLocalServerRepliesAreDecodedByName) {
    ManagerBasesRecord bases{};
    int32_t status = 0;
    char* errorText = nullptr;
    int16_t replyStatus = 0;
    ASSERT_EQ(Manager_LoadBases("/opt/bases", 2, &bases, &status, &errorText, &replyStatus), RPC_OK);
    EXPECT_STREQ(bases.text, "/opt/bases");
    EXPECT_EQ(bases.namesCount, 11);
    EXPECT_EQ(bases.recordsCount, 22);
    EXPECT_EQ(bases.year, 2026);
    EXPECT_EQ(bases.day, 17);
    EXPECT_EQ(bases.month, 12);
    EXPECT_EQ(status, 2);
    EXPECT_STREQ(errorText, "no error");
    EXPECT_EQ(replyStatus, 5);
    // The decoded texts belong to the caller, which releases them one by one.
    RPC_Free(bases.text);
    RPC_Free(errorText);

    char* socketPath = nullptr;
    // Starts as a non-null dummy, so the null check below proves that the call wrote the pointer.
    // It must not be dereferenced or freed.
    char* text = reinterpret_cast<char*>(1);
    ASSERT_EQ(Manager_GetLocalServer(&socketPath, &status, &text, &replyStatus), RPC_OK);
    EXPECT_STREQ(socketPath, "/run/scan.sock");
    EXPECT_EQ(status, 3);
    EXPECT_EQ(text, nullptr);
    RPC_Free(socketPath);
}

TEST_F(ManagerGlue, FinitEndsTheManagerWithoutAReply) {
    int16_t status = -1;
    EXPECT_EQ(Manager_Finit(&status), RPC_SYSTEM);
    // The status went in as -1, so the 0 shows that the output is cleared even when the call
    // fails.
    EXPECT_EQ(status, 0);
    // The manager ended by itself here, before TearDown calls stop.
    EXPECT_TRUE(rpctest::waitEnded(m_Group));
}

TEST_F(ManagerGlue, ASecondRegistrationOfARunningInstanceIsRefused) {
    ManagerServerTable other{nullptr, testInit, nullptr, nullptr, nullptr};
    RpcServerRegistration registration{m_Server, 0};
    EXPECT_EQ(Manager_RegisterServer(&registration, &other, nullptr), RPC_ALREADY);
    // A refused registration leaves the caller's table alone, so there is no second handle through
    // which the running server could be stopped.
    EXPECT_EQ(other.stopHandle, nullptr);
    // The dispatcher of the first registration stays in place.
    EXPECT_EQ(RPC_FindDispatch(RPC_NameId("manager")), Manager_Dispatch);
    EXPECT_EQ(RPC_RegisterServer("manager", Manager_Dispatch), RPC_ALREADY) << "exactly one registration";
    int16_t status = -1;
    EXPECT_EQ(Manager_Init("a", "b", 0, 0, &status), RPC_OK) << "the running server still answers";
}

}  // namespace
