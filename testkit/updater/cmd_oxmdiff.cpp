// lyrupd_tool commands of OXM bases and of base and index differences.
#include <cstdio>
#include <string>
#include <vector>

#include "base/localfile.h"
#include "commands.h"
#include "toolhosts.h"
#include "unpack/basediff.h"
#include "unpack/oxm.h"
#include "unpack/xmldiff.h"

namespace {

// oxm pack|unpack|prepare|restore IN OUT
int oxmCommand(const std::vector<std::string>& args) {
    if (args.size() != 3) return 2;
    const std::string& verb = args[0];
    // The verb is checked before any file is touched. The branches below rely on this: whatever is
    // not pack or unpack must be prepare or restore.
    if (verb != "pack" && verb != "unpack" && verb != "prepare" && verb != "restore") return 2;
    tool::Hosts hosts;
    VXUPD::Bytes input;
    const int read = VXUPD::LocalFile(args[1], &hosts.log).read(input);
    if (read != 0) {
        std::printf("result %d\n", read);
        return 1;
    }
    VXUPD::Bytes output;
    bool ok;
    if (verb == "pack" || verb == "unpack") {
        // One codec call serves both directions: 1 packs and 0 unpacks.
        ok = VXUPD::OxmBaseCodec::pack(input, output, verb == "pack" ? 1 : 0, &hosts.log);
    } else {
        // This call works in place on input, so the result is then swapped into output, and both
        // branches end with their bytes in the same buffer. The flag is 1 for restore and 0 for
        // prepare.
        ok = VXUPD::OxmBaseCodec::prepareForDifference(input, verb == "restore" ? 1 : 0, &hosts.log);
        output.swap(input);
    }
    // Returning here leaves OUT untouched when the codec fails.
    if (!ok) return 1;
    const int written = VXUPD::LocalFile(args[2], &hosts.log).writeAtomic(output);
    if (written != 0) {
        std::printf("result %d\n", written);
        return 1;
    }
    return 0;
}

// Passes the three paths on in usage order and leaves the file reading and writing to the library
// call.
int diffCommand(const std::vector<std::string>& args) {
    if (args.size() != 3) return 2;
    tool::Hosts hosts;
    return VXUPD::applyFileDifference(args[0], args[1], args[2], &hosts.log) ? 0 : 1;
}

int xmldiffCommand(const std::vector<std::string>& args) {
    if (args.size() != 3) return 2;
    tool::Hosts hosts;
    return VXUPD::applyIndexDifference(args[0], args[1], args[2], &hosts.log) ? 0 : 1;
}

// Prints the index version in unsigned decimal (0: none could be read).
int versionCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    tool::Hosts hosts;
    VXUPD::Bytes index;
    const int read = VXUPD::LocalFile(args[0], &hosts.log).read(index);
    if (read != 0) {
        std::printf("result %d\n", read);
        return 1;
    }
    const uint32_t version = VXUPD::indexVersion(index);
    std::printf("%u\n", version);
    // Version 0 is still printed but exits with 1, so a caller can test either the text or the
    // status.
    return version ? 0 : 1;
}

// The functions above are not called by name in this file; these objects hand them over when they
// are constructed at program start.
const lyrupd::ToolCommand kOxm("oxm", "pack|unpack|prepare|restore IN OUT (OXM base codec)", oxmCommand);
const lyrupd::ToolCommand kDiff("diff", "OLD DIFF OUT (apply a base file difference)", diffCommand);
const lyrupd::ToolCommand kXmlDiff("xmldiff", "OLD SET OUT (apply an XML difference set to an index)",
                                   xmldiffCommand);
const lyrupd::ToolCommand kVersion("version", "FILE (the version of an update index)", versionCommand);

}  // namespace
