// Reads index files into one update file list (compare mode 0, quiet) and
// prints the number of entries kept; the benchmark's program.
//
//   updindex_list INDEX...
#include <cstdio>
#include <string>

#include "filelist.h"
#include "sig6.h"

namespace {

class BenchHost : public VXUPD::CallbackInterface {
public:
    BenchHost() : VXUPD::CallbackInterface(nullptr) {}
    VXUPD::UpdaterSettings& updaterSettings() override { return settings; }
    VXUPD::UpdaterSettings settings;
};

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 means wrong usage and 1 an index that could not be read, so a calling script
    // can tell them apart.
    if (argc < 2) {
        std::fprintf(stderr, "usage: updindex_list INDEX...\n");
        return 2;
    }
    BenchHost host;
    host.settings.folderVariables = {{"%BaseFolder%", "/var/tmp/lyrbench/bases/"}};
    host.settings.temporaryFolder = "/var/tmp/lyrbench/work/";
    host.settings.updateObjects = VXUPD::UpdateObjects(true, false, true);
    host.settings.updateComponents = {"DAZ"};
    host.settings.language = "en-US";
    host.settings.osName = "Linux";
    VXUPD::FileListContext context;
    context.callbacks = &host;
    VXUPD::SignatureChecker checker(nullptr);
    // The list lives outside the loop, so all the files named on the command line go into this one
    // list and are counted once, after the last of them.
    VXUPD::UpdateFileList list(context, checker, false);
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        // The path is cut after its last slash, which stays with the folder: "a/b.xml" gives "a/"
        // and "b.xml", while a bare "b.xml" gets the folder "./".
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const int result = list.parseIndex(folder, VXUPD::FileInfo(name, "index/", VXUPD::TYPE_INDEX), 0, true);
        // The first failure ends the run before anything is printed to standard output, so a
        // partial count is not mistaken for a result.
        if (result != 0) {
            std::fprintf(stderr, "updindex_list: %s: result %d\n", path.c_str(), result);
            return 1;
        }
    }
    std::printf("%zu\n", list.entries.size());
    return 0;
}
