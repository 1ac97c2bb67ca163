/*
 * Starts an engine core for each test and puts shared state back afterwards. SetUp installs the
 * base calls and object processing before it initialises the engine, and loadKit then writes a set
 * into the test's folder and loads it. The object helpers just fill in an EngineObject, so the
 * test itself starts the processing.
 */
#include "objproc_fixture.h"

#include <cstring>

#include "core/base_calls.h"
#include "io/disk.h"

void ObjprocTest::SetUp() {
    objproc_sink::reset();
    installBaseCalls();
    installObjectProcessing();
    ASSERT_EQ(Engine_Init(), 1);
    core = currentCore();
}

void ObjprocTest::TearDown() {
    Engine_Done();
    core = nullptr;
    // Tests change the container steps and the selected disk, so both are put back here for the
    // next test.
    setContainerSteps({});
    diskSelection().path[0] = '\0';
    diskSelection().geometry = DiskGeometry{};
    objproc_sink::reset();
}

void ObjprocTest::loadKit(const basekit::ObjprocBaseOptions& options) {
    std::string set = basekit::writeObjprocKitSet(dir.path().string(), LYR_BASEKIT_MODULE_DIR, options);
    ASSERT_EQ(Engine_LoadSet(set.c_str()), 1);
    ASSERT_EQ(core->bases.getSize(), 1);
    // Drops what was sent during loading, so that a test counts the messages of its own objects
    // alone.
    objproc_sink::reset();
}

std::string ObjprocTest::sample(const std::string& name, const std::string& content) const {
    std::string path = dir.file(name);
    testsupport::writeFile(path, content);
    return path;
}

EngineObject ObjprocTest::fileObject(const std::string& path, uint32_t options) {
    EngineObject object{};
    // The object starts zeroed and the copy stops one byte short of the field's end, so a longer
    // path is cut but stays terminated.
    std::strncpy(object.name, path.c_str(), sizeof object.name - 1);
    object.kind = kObjectFile;
    object.options = options;
    return object;
}

EngineObject ObjprocTest::diskObject(uint16_t kind, uint32_t options) {
    EngineObject object{};
    std::strncpy(object.name, "disk", sizeof object.name - 1);
    object.kind = kind;
    object.options = options;
    return object;
}

std::string ObjprocTest::composed(const char* name) const {
    if (name == nullptr) return {};
    char buffer[512] = {};
    Engine_ComposeName(buffer, name);
    return buffer;
}
