// A loaded engine core for matching tests: the test describes a base (names,
// table entries, kit modules per module list), the fixture writes it as a
// base file with its set file, loads it into a fresh current core and
// prepares the work area for one file object.
#ifndef LYR_CORE_TESTS_MATCH_FIXTURE_H
#define LYR_CORE_TESTS_MATCH_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base_writer.h"
#include "core/base_work.h"
#include "kit_module_file.h"
#include "match_test_sink.h"
#include "testsupport/tempdir.h"

struct TestBase {
    std::vector<std::string> names{"EICAR-Test-File"};
    std::vector<basekit::Bytes> tables[8];
    std::vector<std::string> modules[8];  // kit module names, per module list

    // An entry of table 3 to 7 from its description.
    void add(int table, const basekit::EntryDescription& description);
    // The line number of a name, added when new.
    uint32_t name(const std::string& text);
};

// The kit module of standard entry points whose answers page E chooses.
constexpr char kEntryPointsModule[] = "match_entry_points";
// The kit module whose detection answer is page E byte 0, cure answer byte 1.
constexpr char kAnswerModule[] = "page_answer";

class MatchFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes and loads the base (with the entry-point module added to list
    // 0); a failed load fails the test.
    void load(TestBase base);
    // Describes a file object in the work area with the entry type given.
    void prepare(uint8_t subType = 1, uint32_t options = 0);

    WorkArea* area() const { return core->workArea; }
    uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(core->workArea); }
    const char* nameOf(const uint8_t* nameField) const;

    testsupport::TempDir dir;
    CBaseWork* core = nullptr;
    EngineObject object{};
};

#endif
