// Arbitrary bytes as an index file read into a file list in both modes: every
// outcome is a result code, and no entry that reaches the list fails the
// entry guard (its name, relative path, temporary and local folders stay put).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "filelist.h"
#include "indexguard.h"
#include "indexhandler.h"
#include "sig6.h"

namespace {

class QuietHost : public VXUPD::CallbackInterface {
public:
    QuietHost() : VXUPD::CallbackInterface(nullptr) {}
    VXUPD::UpdaterSettings& updaterSettings() override { return settings; }
    VXUPD::UpdaterSettings settings;
};

struct Fixture {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    Fixture() {
        char pattern[] = "/tmp/lyrfuzz.XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        folder = std::string(pattern) + "/";
        // %Up% and %Abs% let an input reach ".." and an absolute path through substitution, so the
        // entry guard is tried on expanded values as well as on literal ones.
        host.settings.folderVariables = {{"%BaseFolder%", folder + "bases/"}, {"%Up%", ".."}, {"%Abs%", "/etc"}};
        host.settings.temporaryFolder = folder + "work/";
        host.settings.retranslationFolder = folder + "mirror/";
        host.settings.updateObjects = VXUPD::UpdateObjects(true, true, true);
        host.settings.retranslationObjects = VXUPD::UpdateObjects(true, true, true);
        host.settings.updateComponents = {"A", "DAZ"};
        host.settings.retranslationFilter.components = {"A", "DAZ"};
        context.callbacks = &host;
    }
    // rmdir removes an empty directory and nothing else, so the index file has to go first.
    ~Fixture() {
        std::remove((folder + "index.xml").c_str());
        rmdir(folder.c_str());
    }

    std::string folder;
    QuietHost host;
    VXUPD::FileListContext context;
};

// Built on the first input and kept until the process exits, so all inputs share one folder and
// one host.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    // Mode "wb" truncates, so no tail of a longer earlier input survives, and an empty input still
    // leaves an empty file to read.
    FILE* out = std::fopen((f.folder + "index.xml").c_str(), "wb");
    if (out == nullptr) std::abort();
    if (size && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);

    const VXUPD::Bytes content(data, data + size);
    if (VXUPD::signedIndexLength(content) > size) std::abort();

    for (bool retranslation : {false, true}) {
        VXUPD::SignatureChecker checker(nullptr);
        // Checker and list are new for each mode, so entries or keys from the first pass cannot
        // hide a failure in the second.
        VXUPD::UpdateFileList list(f.context, checker, retranslation);
        const int result =
            list.parseIndex(f.folder, VXUPD::FileInfo("index.xml", "index/", VXUPD::TYPE_INDEX), 0, false);
        // Two results are accepted, 0 and 22, and a non-zero one must leave the list empty instead
        // of half filled.
        if (result != 0 && result != 22) std::abort();
        if (result != 0 && !list.entries.empty()) std::abort();
        // The guard is run again on what was kept. It returns the offending value, so an empty
        // string means the entry is acceptable.
        for (const VXUPD::FileInfo& entry : list.entries)
            if (!VXUPD::unsafeIndexEntryValue(entry, entry.relativeUrlPath, retranslation, f.host).empty())
                std::abort();
    }
    return 0;
}
