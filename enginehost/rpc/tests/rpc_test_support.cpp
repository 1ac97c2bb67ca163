/*
 * Supplies both ends of a test call: the dispatcher that a server runs for each request, and
 * client helpers that speak the protocol step by step. On a connection the order is connectUnix,
 * sendRequest, readReply, closeConnection; sendRequest takes the acknowledgement off the stream,
 * and readReply relies on that to find the reply next. The process helpers differ in what they
 * leave behind: waitGroupGone reaps, waitEnded leaves the zombie, and groupHasLiveProcess only
 * reads /proc. The last two waits share one polling loop with a deadline.
 */
#include "rpc_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace rpctest {

const char* const INTERFACE = "rpc_test";

// Each known method fills the reply and falls through to the single send at the end; "Block" sends
// an empty one. An unknown method returns before that send, so the client gets no reply.
void testDispatch(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request) {
    const RpcReaderOps* in = RPC_UnmarshalOps(connection);
    const RpcWriterOps* out = RPC_MarshalOps(connection);
    RpcBuffer* reply = RPC_NewBuffer();
    if (reply == nullptr) return;
    if (methodId == RPC_NameId("Echo")) {
        char* text = nullptr;
        in->readString(request, &text);
        out->writeString(reply, text);
        RPC_Free(text);
    } else if (methodId == RPC_NameId("Pid")) {
        int32_t ids[2] = {getpid(), getpgrp()};
        out->writeInt32s(reply, ids, 2);
    } else if (methodId == RPC_NameId("Block")) {
        char* path = nullptr;
        in->readString(request, &path);
        // Opening a fifo for reading blocks until a writer opens it, and the read then blocks
        // until a byte or the end arrives. A test thus holds the server here for as long as it
        // likes.
        int fd = path ? open(path, O_RDONLY) : -1;
        char byte;
        if (fd != -1) {
            (void)!read(fd, &byte, 1);
            close(fd);
        }
        RPC_Free(path);
    } else {
        RPC_FreeBuffer(reply);
        return;
    }
    RPC_SendMessage(connection, RPC_NameId(INTERFACE), methodId, reply);
    RPC_FreeBuffer(reply);
}

void stopHandlerHook() {
    // The zeroed flags leave out SA_RESTART, so a blocking call such as poll or read returns with
    // EINTR when the stop signal arrives.
    struct sigaction action {};
    action.sa_handler = RPC_OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(RPC_StopSignal(), &action, nullptr);
}

// An ignored signal stays ignored in forked children, so processes forked after this hook inherit
// it.
void ignoreStopHook() { signal(RPC_StopSignal(), SIG_IGN); }

void becomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

bool waitReadable(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        int r = poll(&entry, 1, milliseconds);
        if (r == -1 && errno == EINTR) continue;
        // A peer that hung up also counts as readable, and the caller's next read then shows the
        // end. A time of 0 only looks, without waiting.
        return r == 1;
    }
}

namespace {
template <typename Done>
bool waitFor(Done done) {
    // The steady clock is unaffected by changes of the system time. The condition is tested first,
    // so one that already holds returns without a sleep.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
}  // namespace

bool waitGroupGone(pid_t group) {
    return waitFor([group] {
        // Reaps each ended child of the group without blocking; the loop stops at 0 (children
        // still running) or -1 (none left).
        while (waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        // Members that are not this process's children (no subreaper here)
        // are gone once they ended, reaped or not by their new parent.
        return !RPC_GroupRuns(group, 0);
    });
}

bool groupHasLiveProcess(pid_t group) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command name stands in parentheses and may itself contain spaces or a ')', so the
        // fields are counted from the last one. "12 (a) b) S 1 12" leaves "S 1 12": state, parent,
        // group. A process that vanished meanwhile gives an empty text and is passed over.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 1));
        char state = 0;
        long parent = 0, processGroup = 0;
        if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

bool waitEnded(pid_t pid) {
    return waitFor([pid] {
        // Zeroed because waitid also returns 0 while the child still runs, with si_pid left at 0.
        // The pid must be a child of this process; for others the wait runs out.
        siginfo_t info{};
        return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    });
}

RpcConnection* connectUnix(const std::string& path) {
    const RpcTransportOps* ops = RPC_TransportByType(RPC_TRANSPORT_UNIX);
    RpcConnection* c = nullptr;
    if (ops->create(&c, const_cast<char*>(path.c_str())) != RPC_OK) return nullptr;
    // A caller may read errno after a null result, so the cleanup on this path must not change it.
    if (ops->connect(c) != RPC_OK) {
        ops->destroy(c);
        return nullptr;
    }
    return c;
}

void closeConnection(RpcConnection* connection) {
    if (connection == nullptr) return;
    const RpcTransportOps* ops = RPC_TransportOf(connection);
    ops->close(connection);
    ops->destroy(connection);
}

bool sendRequest(RpcConnection* connection, const char* method, const std::vector<std::string>& texts,
                 pid_t* ackPid) {
    RpcBuffer* buffer = RPC_NewBuffer();
    for (const std::string& t : texts) RPC_MarshalOps(connection)->writeString(buffer, t.c_str());
    pid_t pid = 0;
    int rc = RPC_SendMessage(connection, RPC_NameId(INTERFACE), RPC_NameId(method), buffer);
    RPC_FreeBuffer(buffer);
    if (rc != RPC_OK || !waitReadable(connection->readFd)) return false;
    RpcMessageHeader ack;
    if (RPC_ReadFull(connection, &ack, sizeof ack) != RPC_OK) return false;
    pid = static_cast<pid_t>(ack.pid);
    // The pid is handed out even when the checks below reject the acknowledgement; it is
    // meaningful only together with a true result.
    if (ackPid) *ackPid = pid;
    return ack.length == 0 && ack.methodId == RPC_NameId(method);
}

int readReply(RpcConnection* connection, const char* method, RpcReadBuffer* reader) {
    // -1 means that the wait ran out; other results come from RPC_ReadMessage.
    if (!waitReadable(connection->readFd)) return -1;
    uint32_t iface = RPC_NameId(INTERFACE);
    uint32_t m = RPC_NameId(method);
    return RPC_ReadMessage(connection, &iface, &m, reader);
}

std::vector<std::pair<int, std::string>> openDescriptors(pid_t pid) {
    std::vector<std::pair<int, std::string>> result;
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            char target[512] = {0};
            // readlink adds no terminating zero, so the string is built from the returned length.
            // A link that cannot be read gives an empty target.
            ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            result.emplace_back(std::atoi(entry->d_name), n > 0 ? std::string(target, n) : std::string());
        }
        closedir(dir);
    }
    // Directory order is not fixed; sorted by number, the first entries can be compared with
    // descriptors 0, 1 and 2.
    std::sort(result.begin(), result.end());
    return result;
}

}  // namespace rpctest
