// list: indexes read into one file list, as the update pass reads them.
//
//   list SETTINGS [KEY=VALUE...] INDEX...
//
// Tool keys: list=retranslation (an update list otherwise), basePath=PATH (the
// relative server path of every index entry), compare=1 (compare each kept
// entry with its local file), localIndex=PATH (read in the local form into the
// mode's local set, which then counts as consistent), sourceType=N (type of the
// current source, 3 by default), drop=A,B (dropComponents after reading).
// Signature 6 trusts the kit's root key. Prints "parse PATH|RESULT" per index,
// "entry STATUS|TYPE|MANDATORY|SIZE|NAME|RELPATH|LOCALPATH|COMPONENTS" per entry
// and "setting NAME|TYPE|VALUE" per variable; exit 1 when an index failed.
#include <cstdio>
#include <string>
#include <vector>

#include "base/results.h"
#include "filelist.h"
#include "qvsl_core.h"
#include "qvsl_signer.h"
#include "sig6.h"
#include "updkit.h"

namespace updkit {
namespace {

struct ListOptions {
    bool retranslation = false;
    std::string basePath;
    int compare = 0;
    std::string localIndex;
    int sourceType = VXUPD::SOURCE_USER_URL;
    std::vector<std::string> drop;
    std::vector<std::string> indexes;
};

bool readNumber(const std::string& text, int& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
    out = std::stoi(text);
    return true;
}

// False for a bad value of a known key.
bool readOption(const std::string& arg, ListOptions& options, bool& taken) {
    taken = true;
    const size_t equals = arg.find('=');
    const std::string key = equals == std::string::npos ? std::string() : arg.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : arg.substr(equals + 1);
    if (key == "list") {
        if (value != "retranslation" && value != "update") return false;
        options.retranslation = value == "retranslation";
    } else if (key == "basePath") {
        options.basePath = value;
    } else if (key == "compare") {
        return readNumber(value, options.compare);
    } else if (key == "localIndex") {
        options.localIndex = value;
    } else if (key == "sourceType") {
        return readNumber(value, options.sourceType);
    } else if (key == "drop") {
        options.drop = VXUPD::splitList(value);
    } else {
        taken = false;
    }
    return true;
}

void splitPath(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

VXUPD::FileInfo indexEntry(const std::string& name, const std::string& basePath) {
    return VXUPD::FileInfo(VXUPD::STRING(name), VXUPD::STRING(basePath), VXUPD::TYPE_INDEX);
}

int list(const std::vector<std::string>& args) {
    if (args.size() < 2) return usageError("list SETTINGS [KEY=VALUE...] INDEX...");
    ListOptions options;
    for (size_t i = 1; i < args.size(); ++i) {
        bool taken = false;
        if (!readOption(args[i], options, taken)) return usageError("bad value in " + args[i]);
        if (!taken) options.indexes.push_back(args[i]);
    }
    if (options.indexes.empty()) return usageError("list needs an INDEX");

    KitCallbacks callbacks(&kitLog());
    const int status = readSettingsFile(args[0], callbacks.settings, &kitLog());
    if (status != 0) return status;

    VXUPD::SignatureChecker checker(&kitLog());  // installs the hooks the kit's registries need
    const qvslkit::Bytes root = qvslkit::rootKeyRegistry();
    QVSL_SetRootKeyRegistry(root.data(), uint32_t(root.size()));

    VXUPD::SourceList sources(&kitLog());
    sources.add(options.sourceType, "http://127.0.0.1/", false, "");
    VXUPD::FileList localFiles;
    bool consistent = false;

    VXUPD::FileListContext context;
    context.callbacks = &callbacks;
    context.journal = &kitJournal();
    context.sources = &sources;
    context.localFiles = &localFiles;
    context.localSetConsistent = &consistent;

    if (!options.localIndex.empty()) {
        VXUPD::SignatureChecker localChecker(&kitLog());
        VXUPD::UpdateFileList local(context, localChecker, options.retranslation);
        std::string folder, name;
        splitPath(options.localIndex, folder, name);
        const int result = local.parseIndex(folder, indexEntry(name, options.basePath), 0, true);
        printLine("local", {options.localIndex, std::to_string(result)});
        if (result != 0) return 1;
        localFiles = local.entries;
        consistent = true;
    }

    VXUPD::UpdateFileList files(context, checker, options.retranslation);
    bool failed = false;
    for (const std::string& path : options.indexes) {
        std::string folder, name;
        splitPath(path, folder, name);
        const int result = files.parseIndex(folder, indexEntry(name, options.basePath), options.compare, false);
        printLine("parse", {path, std::to_string(result)});
        failed = failed || result != 0;
    }
    if (!options.drop.empty()) files.dropComponents(options.drop);

    for (const VXUPD::FileInfo& entry : files.entries)
        printLine("entry", {VXUPD::changeStatusName(entry.change.status), std::to_string(entry.type),
                            entry.mandatory ? "1" : "0", std::to_string(entry.size), entry.fileName.str(),
                            entry.relativeUrlPath.str(), entry.localPath.str(), VXUPD::joinStrings(entry.components)});
    for (const VXUPD::SettingsVariable& variable : files.settings)
        printLine("setting", {variable.name.str(), variable.type.str(), variable.value.str()});
    return failed ? 1 : 0;
}

const KitCommand kList("list", "SETTINGS [list=retranslation] [basePath=P] [compare=1] [localIndex=PATH] "
                               "[sourceType=N] [drop=A,B] INDEX...",
                       list);

}  // namespace
}  // namespace updkit
