// lyrupd_tool commands of the update library base: paths and the path guard,
// URLs, dates, result texts, local file operations and host names.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/dates.h"
#include "base/hostinterfaces.h"
#include "base/hostnames.h"
#include "base/localfile.h"
#include "base/pathguard.h"
#include "base/results.h"
#include "base/url.h"
#include "commands.h"
#include "toolhosts.h"

namespace {

using VXUPD::STRING;

// Exit codes here follow one pattern: 2 for wrong arguments, 1 for a refused or failed operation,
// 0 otherwise. Input is read to its end, and a last line without a newline is handled too.
int normalizeCommand(const std::vector<std::string>& args) {
    if (!args.empty()) return 2;
    std::string line;
    while (std::getline(std::cin, line)) {
        STRING path(line);
        path.normalizePath();
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

int guardCommand(const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    tool::Hosts hosts;
    bool accepted = false;
    if (args[0] == "name") {
        accepted = VXUPD::isSafeFileName(args[1]);
    } else if (args[0] == "url") {
        accepted = VXUPD::isSafeRelativeUrlPath(args[1]);
    } else if (args[0] == "folder") {
        STRING expanded;
        accepted = VXUPD::isSafeLocalFolder(args[1], hosts.callbacks, &expanded);
        // Printed before the verdict is returned, so a refused folder also produces a line, with
        // whatever the guard left in the string.
        std::printf("%s\n", expanded.c_str());
    } else {
        return 2;
    }
    return accepted ? 0 : 1;
}

int urlCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    const VXUPD::Url url(args[0]);
    // Empty parts keep their tabs, so a field's position does not depend on which parts the URL
    // has.
    std::printf("%s\t%s\t%s\t%s\t%u\t%s\t%s\n", url.scheme.c_str(), url.user.c_str(), url.password.c_str(),
                url.host.c_str(), unsigned(url.port), url.path.c_str(), url.fileName.c_str());
    return 0;
}

// An invalid date still exits with 0; the verdict is the first number printed, 1 or 0.
int dateCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    std::printf("%d %lld\n", VXUPD::isValidDateText(args[0]) ? 1 : 0,
                static_cast<long long>(VXUPD::textToDate(args[0])));
    return 0;
}

int resultCommand(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    for (const std::string& arg : args) {
        char* end = nullptr;
        const long code = std::strtol(arg.c_str(), &end, 10);
        // An empty argument needs its own test, because strtol then stops at the terminator just
        // as it does after a full number. Codes are handled one by one: for "5 x" the text of 5 is
        // already printed when 2 is returned.
        if (arg.empty() || *end) return 2;
        std::printf("%s\n", VXUPD::resultText(static_cast<int>(code)).c_str());
    }
    return 0;
}

int readCommand(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return 2;
    uint64_t cap = VXUPD::LocalFile::kNoCap;
    if (args.size() == 2) {
        char* end = nullptr;
        // The cap is decimal and must fill the whole argument, so "10k" is refused before the file
        // is touched.
        cap = std::strtoull(args[1].c_str(), &end, 10);
        if (args[1].empty() || *end) return 2;
    }
    tool::Hosts hosts;
    VXUPD::Bytes bytes;
    const int result = VXUPD::LocalFile(args[0], &hosts.log).read(bytes, cap);
    std::printf("result %d size %zu\n", result, bytes.size());
    return VXUPD::isSuccessResult(result) ? 0 : 1;
}

// Standard input is collected completely before the file is written, so the data must fit in
// memory. Zero bytes and newlines pass through unchanged, and empty input becomes a write of no
// bytes.
int writeCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    VXUPD::Bytes bytes;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) bytes.insert(bytes.end(), block, block + n);
    tool::Hosts hosts;
    const int result = VXUPD::LocalFile(args[0], &hosts.log).write(bytes);
    std::printf("result %d\n", result);
    return VXUPD::isSuccessResult(result) ? 0 : 1;
}

int sizeCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    tool::Hosts hosts;
    const uint32_t size = VXUPD::LocalFile(args[0], &hosts.log).size();
    std::printf("%u\n", size);
    // The size alone cannot tell an empty file from a failure, so the exit code depends on the
    // recorder: any line in it counts as failure.
    return hosts.recorder.lines().empty() ? 0 : 1;
}

int cleanCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    tool::Hosts hosts;
    return VXUPD::cleanFolder(args[0], &hosts.log) ? 0 : 1;
}

// One cache serves all the names of a run. A name that fails does not stop the later ones, but it
// makes the exit code 1.
int resolveCommand(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    tool::Hosts hosts;
    VXUPD::HostCache cache;
    bool all = true;
    for (const std::string& name : args) {
        uint32_t address = 0;
        if (VXUPD::resolveHostName(cache, name, address, hosts.journal, &hosts.log)) {
            in_addr in;
            // The address goes in without conversion, so it has to be in network byte order: bytes
            // 127, 0, 0, 1 in memory print as 127.0.0.1.
            in.s_addr = address;
            char text[INET_ADDRSTRLEN] = {0};
            ::inet_ntop(AF_INET, &in, text, sizeof text);
            std::printf("%s %s\n", name.c_str(), text);
        } else {
            std::printf("%s failed\n", name.c_str());
            all = false;
        }
        // Lets a reader on a pipe see each answer before the next lookup, which may take long.
        std::fflush(stdout);
    }
    return all ? 0 : 1;
}

// These objects have static storage, so they are constructed without a call from this code. Each
// carries the command word, its argument hint and the handler; a new command needs an object here
// as well as its function.
lyrupd::ToolCommand normalize("normalize", "(stdin lines -> folder form)", normalizeCommand);
lyrupd::ToolCommand guard("guard", "name|folder|url TEXT", guardCommand);
lyrupd::ToolCommand url("url", "TEXT", urlCommand);
lyrupd::ToolCommand date("date", "TEXT", dateCommand);
lyrupd::ToolCommand result("result", "CODE...", resultCommand);
lyrupd::ToolCommand read("read", "FILE [CAP]", readCommand);
lyrupd::ToolCommand write("write", "FILE (stdin)", writeCommand);
lyrupd::ToolCommand size("size", "FILE", sizeCommand);
lyrupd::ToolCommand clean("clean", "FOLDER", cleanCommand);
lyrupd::ToolCommand resolve("resolve", "HOST...", resolveCommand);

}  // namespace
