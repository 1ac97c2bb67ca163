/*
 * Turns a described base into real files, loads them into an engine core and sets up the file
 * object to match. A test starts from the core that SetUp() creates, fills a TestBase, hands it to
 * load() and then calls prepare(); TearDown() shuts the engine down again.
 */
#include "match_fixture.h"

#include "core/base_calls.h"
#include "core/record_fields.h"
#include "set_writer.h"

// The offsets come from the names present now, so a name must be added before the entry that uses
// it.
void TestBase::add(int table, const basekit::EntryDescription& description) {
    tables[table].push_back(basekit::describedEntry(table, description, basekit::nameOffsets(names)));
}

uint32_t TestBase::name(const std::string& text) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<uint32_t>(i);
    names.push_back(text);
    return static_cast<uint32_t>(names.size() - 1);
}

void MatchFixture::SetUp() {
    match_sink::reset();
    installBaseCalls();
    ASSERT_EQ(Engine_Init(), 1);
    core = currentCore();
}

void MatchFixture::TearDown() {
    Engine_Done();
    core = nullptr;
    match_sink::reset();
}

// The base is a copy, so adding the entry-point module leaves the caller's lists alone. A failed
// assertion leaves this function only, not the calling test.
void MatchFixture::load(TestBase base) {
    base.modules[0].insert(base.modules[0].begin(), kEntryPointsModule);
    basekit::BaseContents spec;
    spec.records.push_back(basekit::namesRecord(base.names));
    for (int t = 0; t < 8; ++t) {
        if (!base.tables[t].empty()) spec.records.push_back(basekit::tableRecord(t, base.tables[t]));
        if (base.modules[t].empty()) continue;
        std::vector<basekit::Bytes> objects;
        for (const std::string& module : base.modules[t]) {
            objects.push_back(kitModule(module));
            ASSERT_FALSE(objects.back().empty()) << "kit module " << module << " was not built";
        }
        spec.records.push_back(basekit::modulesRecord(t, objects));
    }
    ASSERT_TRUE(basekit::writeFileBytes(dir.file("test.oxm"), basekit::writeBase(spec)));
    ASSERT_TRUE(basekit::writeSetFile(dir.file("test.set"), {"test.oxm"}));
    ASSERT_EQ(Engine_LoadSet(dir.file("test.set").c_str()), 1);
    ASSERT_EQ(core->bases.getSize(), 1);
    // Messages sent while loading are dropped, so a test sees its own.
    match_sink::reset();
}

void MatchFixture::prepare(uint8_t subType, uint32_t options) {
    object = EngineObject{};
    std::snprintf(object.name, sizeof object.name, "%s", dir.file("object.bin").c_str());
    object.options = options;
    prepareWorkArea(core, &object);
    area()->subType = subType;
}

const char* MatchFixture::nameOf(const uint8_t* nameField) const {
    return static_cast<const char*>(readPointer(nameField));
}
