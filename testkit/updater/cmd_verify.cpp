// verify and complete: the validity checks of update files from the command line.
//
//   verify [--local] [-m MODE] [-t TYPE] [-s FILESIGN] [-5 MD5BASE64] [-z SIZE] [-i] [-k BODY]... FILE
//       an entry named by FILE's base name (type 0 unless -t, inlined with
//       -i), a checker fed each BODY file (registries and keys chain to the
//       test root); checkFileSignature in MODE (default 0), or with --local
//       checkLocalFileSignature. Prints "true" or "false", "error: TEXT",
//       "sig6-checks N" and "signed L"; exit 0 for true.
//   complete [-z SIZE] [-5 MD5BASE64] [-k BODY]... FILE
//       isDownloadComplete of FILE's bytes; prints "true" or "false".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/digests.h"
#include "base/localfile.h"
#include "commands.h"
#include "filechecks.h"
#include "indexhandler.h"
#include "qvsl_core.h"
#include "qvsl_signer.h"
#include "toolhosts.h"

namespace {

const char kVerifyUsage[] =
    "[--local] [-m MODE] [-t TYPE] [-s FILESIGN] [-5 MD5BASE64] [-z SIZE] [-i] [-k BODY]... FILE";
const char kCompleteUsage[] = "[-z SIZE] [-5 MD5BASE64] [-k BODY]... FILE";

int usage(const char* command, const char* text) {
    std::fprintf(stderr, "usage: lyrupd_tool %s %s\n", command, text);
    return 2;
}

bool readBytes(const std::string& path, VXUPD::Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool parseInt(const std::string& text, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < -1 || value > 0x7fffffffL) return false;
    out = int(value);
    return true;
}

struct Options {
    bool local = false;
    int mode = 0;
    VXUPD::FileInfo entry;
    std::vector<std::string> bodies;
    std::string file;
};

// False on a usage error; allowed names the options the command takes.
bool parseOptions(const std::vector<std::string>& args, const std::string& allowed, Options& options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto takes = [&](const char* name) { return arg == name && allowed.find(name) != std::string::npos; };
        const bool hasValue = i + 1 < args.size();
        if (takes("--local")) {
            options.local = true;
        } else if (takes("-i")) {
            options.entry.inlinedBody = VXUPD::Bytes{'x'};
        } else if (hasValue && takes("-m")) {
            if (!parseInt(args[++i], options.mode)) return false;
        } else if (hasValue && takes("-t")) {
            if (!parseInt(args[++i], options.entry.type)) return false;
        } else if (hasValue && takes("-z")) {
            if (!parseInt(args[++i], options.entry.size)) return false;
        } else if (hasValue && takes("-s")) {
            options.entry.signature5 = VXUPD::STRING(args[++i]);
        } else if (hasValue && takes("-5")) {
            options.entry.md5 = VXUPD::base64DecodeString(args[++i].c_str());
        } else if (hasValue && takes("-k")) {
            options.bodies.push_back(args[++i]);
        } else if (options.file.empty() && !arg.empty() && arg[0] != '-') {
            options.file = arg;
        } else {
            return false;
        }
    }
    if (options.file.empty()) return false;
    options.entry.fileName = VXUPD::pathBaseName(VXUPD::STRING(options.file));
    return true;
}

bool feedChecker(const Options& options, VXUPD::SignatureChecker& checker) {
    const qvslkit::Bytes root = qvslkit::rootKeyRegistry();
    QVSL_SetRootKeyRegistry(root.data(), uint32_t(root.size()));
    VXUPD::installIndexKeyReader();
    for (const std::string& path : options.bodies) {
        VXUPD::Bytes body;
        if (!readBytes(path, body)) {
            std::fprintf(stderr, "verify: cannot read %s\n", path.c_str());
            return false;
        }
        checker.keySet().add(body);
    }
    return true;
}

int runVerify(const std::vector<std::string>& args) {
    Options options;
    if (!parseOptions(args, "--local -m -t -s -5 -z -i -k", options)) return usage("verify", kVerifyUsage);
    tool::Hosts hosts;
    VXUPD::SignatureChecker checker(&hosts.log);
    if (!feedChecker(options, checker)) return 1;
    VXUPD::STRING error;
    const VXUPD::STRING path(options.file);
    const bool passed =
        options.local ? VXUPD::checkLocalFileSignature(path, options.entry, checker, error, &hosts.log)
                      : VXUPD::checkFileSignature(path, options.entry, checker, error, &options.mode, hosts.callbacks,
                                                  &hosts.log);
    std::printf("%s\n", passed ? "true" : "false");
    if (!error.empty()) std::printf("error: %s\n", error.c_str());
    std::printf("sig6-checks %d\n", checker.objectCounter());
    std::printf("signed %llu\n", static_cast<unsigned long long>(checker.signedLength()));
    return passed ? 0 : 1;
}

int runComplete(const std::vector<std::string>& args) {
    Options options;
    if (!parseOptions(args, "-z -5 -k", options)) return usage("complete", kCompleteUsage);
    tool::Hosts hosts;
    VXUPD::SignatureChecker checker(&hosts.log);
    if (!feedChecker(options, checker)) return 1;
    VXUPD::Bytes content;
    if (!readBytes(options.file, content)) {
        std::fprintf(stderr, "complete: cannot read %s\n", options.file.c_str());
        return 1;
    }
    const bool complete = VXUPD::isDownloadComplete(content, checker, options.entry);
    std::printf("%s\n", complete ? "true" : "false");
    return complete ? 0 : 1;
}

lyrupd::ToolCommand verifyCommand("verify", kVerifyUsage, runVerify);
lyrupd::ToolCommand completeCommand("complete", kCompleteUsage, runComplete);

}  // namespace
