// lyrupd_tool commands of the update digests and the LAX parser.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "base/digests.h"
#include "base/localfile.h"
#include "commands.h"
#include "laxwalk.h"
#include "toolhosts.h"

namespace {

// Defines three commands that run the update library's digests, its base64 decoder and the lax
// document walker over files or stdin, and print what comes out. The objects at the end of the
// file tie each command name to a function that takes the argument list and returns the exit
// status: 2 for wrong arguments, 1 for a failed read or walk, 0 otherwise.
std::string hex(const unsigned char* bytes, size_t length) {
    return updtest::hexText(std::string(reinterpret_cast<const char*>(bytes), length));
}

int digestCommand(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    tool::Hosts hosts;
    int status = 0;
    for (const std::string& path : args) {
        VXUPD::Bytes bytes;
        const int result = VXUPD::LocalFile(path, &hosts.log).read(bytes);
        // An unreadable file prints its result code in place of the digest line and the loop goes
        // on, so the output still has one line per argument, in order.
        if (result != 0) {
            std::printf("result %d\n", result);
            status = 1;
            continue;
        }
        // An empty file goes on as a null pointer with length 0.
        const unsigned char* data = bytes.empty() ? nullptr : bytes.data();
        unsigned char md5[16];
        unsigned char folded[8];
        VXUPD::calculateBufferMd5(data, bytes.size(), md5);
        VXUPD::foldedMd5(bytes, folded);
        const VXUPD::Bytes text = VXUPD::base64EncodeBuffer(data, bytes.size());
        // The base64 text is printed with %s, so the encoded buffer has to end in a zero byte.
        std::printf("%08x %08x %08x %s %s %s\n", VXUPD::standardCrc32(data, bytes.size()),
                    VXUPD::plainCrc32(data, bytes.size()), VXUPD::blockHash(data, bytes.size()),
                    hex(md5, 16).c_str(), hex(folded, 8).c_str(), reinterpret_cast<const char*>(text.data()));
    }
    return status;
}

int base64DecodeCommand(const std::vector<std::string>& args) {
    if (!args.empty()) return 2;
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // Going through c_str() means that input behind an embedded zero byte is not decoded.
    const VXUPD::Bytes bytes = VXUPD::base64DecodeString(text.c_str());
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
}

int laxCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    tool::Hosts hosts;
    VXUPD::Bytes bytes;
    const int result = VXUPD::LocalFile(args[0], &hosts.log).read(bytes);
    if (result != 0) {
        std::printf("result %d\n", result);
        return 1;
    }
    std::vector<std::string> lines;
    const bool ok = updtest::walkDocument(std::string(bytes.begin(), bytes.end()), lines);
    // The collected lines are printed even when the walk fails; only the exit status tells the two
    // cases apart.
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    return ok ? 0 : 1;
}

lyrupd::ToolCommand digest("digest", "FILE... (standard CRC, plain CRC, block hash, MD5, folded MD5, base64)",
                           digestCommand);
lyrupd::ToolCommand b64dec("b64dec", "(stdin base64 text -> bytes)", base64DecodeCommand);
lyrupd::ToolCommand lax("lax", "FILE (DEPTH NAME ATTR=HEXVALUE... per element)", laxCommand);

}  // namespace
