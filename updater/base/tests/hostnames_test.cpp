/*
 * Checks host name resolution together with its cache, by comparing both the returned address and
 * the exact lines written to log and journal. A recorder shared by log and journal shows their
 * relative order and whether a second call was answered from the cache. For "localhost" the
 * expected address comes from Python's resolver at run time, because it depends on the machine.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/hostnames.h"
#include "recordinghosts.h"

namespace {

// The number is taken as it lies in in_addr, in network byte order. inet_ntoa returns a static
// buffer, so the text is copied into a string before another call can overwrite it.
std::string dotted(uint32_t address) {
    in_addr in;
    in.s_addr = address;
    return inet_ntoa(in);
}

// Gives empty text when the command cannot start or prints no line; the caller asserts on that
// before it compares. The line end is cut so that the address can be placed inside expected log
// lines.
std::string pythonAddressOf(const std::string& name) {
    const std::string command = "python3 -c 'import socket,sys; print(socket.gethostbyname(sys.argv[1]))' " + name;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "";
    char line[128] = {0};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    std::string text = read ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The recorder comes first because log and journal are constructed from it, and members are
// initialised in order of declaration.
struct Hosts {
    updtest::Recorder recorder;
    updtest::RecordingLog log{recorder};
    updtest::RecordingJournal journal{recorder};
};

}  // namespace

TEST(UpdHostNames, DottedLiteralNeedsNoLookupAndIsCached) {
    Hosts hosts;
    VXUPD::HostCache cache;
    uint32_t address = 7;
    ASSERT_TRUE(VXUPD::resolveHostName(cache, "127.0.0.1", address, hosts.journal, &hosts.log));
    EXPECT_EQ(dotted(address), "127.0.0.1");
    EXPECT_EQ(hosts.recorder.lines(),
              (std::vector<std::string>{"log: Host name 127.0.0.1 resolved and added to cache, address is: 127.0.0.1"}));
    ASSERT_TRUE(VXUPD::resolveHostName(cache, "127.0.0.1", address, hosts.journal, &hosts.log));
    EXPECT_EQ(hosts.recorder.lines().back(), "log: Hostname '127.0.0.1' resolved from cache, address is: 127.0.0.1");
    // A dotted literal leaves no journal event, neither on the first call nor from the cache.
    EXPECT_FALSE(hosts.recorder.contains("journal:"));
}

TEST(UpdHostNames, LocalhostMatchesTheSystemResolverOnceThenTheCache) {
    const std::string expected = pythonAddressOf("localhost");
    ASSERT_FALSE(expected.empty());
    Hosts hosts;
    VXUPD::HostCache cache;
    uint32_t address = 0;
    ASSERT_TRUE(VXUPD::resolveHostName(cache, "localhost", address, hosts.journal, &hosts.log));
    EXPECT_EQ(dotted(address), expected);
    // A real lookup writes the journal event first and the log line second.
    EXPECT_EQ(hosts.recorder.lines(),
              (std::vector<std::string>{"journal: event 116 'localhost' '" + expected + "'",
                                        "log: Host name localhost resolved and added to cache, address is: " +
                                            expected}));
    ASSERT_TRUE(VXUPD::resolveHostName(cache, "localhost", address, hosts.journal, &hosts.log));
    EXPECT_EQ(hosts.recorder.lines().back(),
              "log: Hostname 'localhost' resolved from cache, address is: " + expected);
    // Still one event after two calls: the answer from the cache is logged but not journaled
    // again.
    EXPECT_EQ(hosts.recorder.count("journal: event 116"), 1u);
}

TEST(UpdHostNames, FailuresAreLoggedAndNotCached) {
    Hosts hosts;
    VXUPD::HostCache cache;
    // A non-zero start shows that failure resets the address to 0 instead of leaving the old
    // value.
    uint32_t address = 9;
    EXPECT_FALSE(VXUPD::resolveHostName(cache, "", address, hosts.journal, &hosts.log));
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(hosts.recorder.lines().back(), "log: Failed to resolve host name: host name is empty");
    // A reserved name that never resolves (RFC 6761).
    EXPECT_FALSE(VXUPD::resolveHostName(cache, "no-such-host.invalid", address, hosts.journal, &hosts.log));
    EXPECT_TRUE(hosts.recorder.contains("log: Failed to resolve host name 'no-such-host.invalid', last socket error '"));
    // A failed name is not remembered, so a later call can try it again.
    EXPECT_FALSE(cache.find("no-such-host.invalid", address));
    // Without a log the answer is the same and nothing is written.
    EXPECT_FALSE(VXUPD::resolveHostName(cache, "", address, hosts.journal, nullptr));
    EXPECT_FALSE(cache.add("", 1));
    EXPECT_FALSE(cache.add(nullptr, 1));
    // Adding a known name again succeeds and overwrites its address, so 2 is found below. Names
    // are compared with case, and "H" is not "h".
    EXPECT_TRUE(cache.add("h", 1));
    EXPECT_TRUE(cache.add("h", 2));
    ASSERT_TRUE(cache.find("h", address));
    EXPECT_EQ(address, 2u);
    EXPECT_FALSE(cache.find("H", address));
}
