// Scans arbitrary bytes with the kit's object-processing bases, as a file
// (cure mode, heuristics, whole-file search) or as a disk image's boot
// records, so that the entry walk, the cures and the flags meet any content.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base_calls.h"
#include "core/base_work.h"
#include "core/object_processing.h"
#include "io/disk.h"
#include "objproc_kit_bases.h"

int engineMessageCallback(unsigned int message, void*) {
    // Cure when asked; every other answer is "go on".
    return message == 263 ? 1 : 0;
}

namespace {

std::string g_folder;

void removeFolder() {
    Engine_Done();
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

bool prepare() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lyrobjprocfuzz.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    g_folder = pattern;
    std::atexit(&removeFolder);
    installBaseCalls();
    installObjectProcessing();
    if (!Engine_Init()) return false;
    std::string set = basekit::writeObjprocKitSet(g_folder, LYR_BASEKIT_MODULE_DIR);
    return Engine_LoadSet(set.c_str()) == 1;
}

void write(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = prepare();
    if (!ready || size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string path = g_folder + (mode & 1 ? "/disk.img" : "/sample.exe");
    write(path, data + 1, size - 1);

    EngineObject object{};
    std::strncpy(object.name, path.c_str(), sizeof object.name - 1);
    if (mode & 1) {
        if (!disk_select(path.c_str())) return 0;
        object.kind = mode & 2 ? kObjectBoot : kObjectMasterBoot;
        object.options = 0x2000 | 0x40000;
    } else {
        object.kind = mode & 2 ? kObjectFileWithoutModules : kObjectFile;
        object.options = 2 | 0x2000 | 0x40000 | 0x80000 | (mode & 4 ? 0x10000000u : 0u);
    }
    Engine_ProcessObject(&object);
    ::unlink(path.c_str());
    return 0;
}
