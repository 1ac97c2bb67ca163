// Fuzz target: damaged containers through the object scan with the kit's
// container bases. The first input byte picks one of the kit's samples (zip,
// zip in zip, self-extractor, mail, packed program); the rest are pairs of
// (position, value) written over it, and a last odd byte cuts it. Every
// damage must end in result flags, never in a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "containers_kit_bases.h"
#include "core/base_calls.h"
#include "core/base_work.h"
#include "core/container_steps.h"
#include "core/object_processing.h"
#include "kit_archive_samples.h"
#include "testsupport/tempdir.h"

int engineMessageCallback(unsigned int, void*) {
    return 0;
}

namespace {

struct Scene {
    testsupport::TempDir dir;
    std::string samples[5] = {lyrkit::eicarAndCleanZip(), lyrkit::zipInZip(), lyrkit::selfExtractingSample(),
                              lyrkit::eicarMbox(), lyrkit::packedEicar()};
    Scene() {
        installBaseCalls();
        installObjectProcessing();
        installContainerSteps();
        Engine_Init();
        const std::string set = basekit::writeContainersKitSet(dir.path().string(), LYR_BASEKIT_MODULE_DIR);
        if (Engine_LoadSet(set.c_str()) != 1) std::abort();  // a fuzz pass without bases would test nothing
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scene scene;
    if (size == 0) return 0;
    std::string file = scene.samples[data[0] % 5];
    size_t at = 1;
    for (; at + 2 < size; at += 3) {
        const size_t position = (size_t(data[at]) << 8 | data[at + 1]) % file.size();
        file[position] = char(data[at + 2]);
    }
    if (at < size) file.resize(file.size() * data[at] / 256);
    const std::string path = scene.dir.file("object");
    testsupport::writeFile(path, file);
    EngineObject object{};
    std::strncpy(object.name, path.c_str(), sizeof object.name - 1);
    object.options = 2 | 0x1000 | 0x10000 | 0x20000 | 0x400 | 0x400000;
    Engine_ProcessObject(&object);
    return 0;
}
