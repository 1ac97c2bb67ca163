// Shared pieces of the RPC tests: a test interface served by real forked
// servers, raw client connections and bounded waits.
#ifndef LYR_RPC_TEST_SUPPORT_H
#define LYR_RPC_TEST_SUPPORT_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "rpc.h"

namespace rpctest {

// The test interface "rpc_test" and its methods: "Echo"(text) -> text,
// "Pid"() -> i32 pid, i32 group, "Block"(fifo path) -> nothing until a byte
// can be read from the fifo. Any other method is acknowledged only.
extern const char* const INTERFACE;
void testDispatch(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request);

// Server hooks: the library's stop handler, or the stop signal ignored.
void stopHandlerHook();
void ignoreStopHook();

// Makes this process the reaper of orphans, so a test can wait for every
// process of a server group.
void becomeSubreaper();

// Waits up to 10 s for the fd to become readable.
bool waitReadable(int fd, int milliseconds = 10000);
// Waits up to 10 s until no process of the group is left (reaping ours).
bool waitGroupGone(pid_t group);
// True while a process of the group has not ended (zombies have ended).
bool groupHasLiveProcess(pid_t group);
// Waits up to 10 s until pid has ended (without reaping it).
bool waitEnded(pid_t pid);

// A client connection to a unix socket (null on failure).
RpcConnection* connectUnix(const std::string& path);
void closeConnection(RpcConnection* connection);

// Sends a request and reads its acknowledgement; false on failure.
bool sendRequest(RpcConnection* connection, const char* method, const std::vector<std::string>& texts,
                 pid_t* ackPid);
// Reads a reply of the test interface; the reader's data is the caller's.
int readReply(RpcConnection* connection, const char* method, RpcReadBuffer* reader);

// The descriptors a process holds, with their targets.
std::vector<std::pair<int, std::string>> openDescriptors(pid_t pid);

}  // namespace rpctest

#endif
