// A current engine core with the kit's object-processing bases loaded, and
// helpers to scan sample files and disk images with it.
#ifndef LYR_CORE_TESTS_OBJPROC_FIXTURE_H
#define LYR_CORE_TESTS_OBJPROC_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/base_work.h"
#include "core/engine_messages.h"
#include "core/object_processing.h"
#include "objproc_kit_bases.h"
#include "objproc_sink.h"
#include "testsupport/tempdir.h"

class ObjprocTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the kit's set into the test folder and loads it.
    void loadKit(const basekit::ObjprocBaseOptions& options = {});

    // Writes a sample file into the test folder; its path.
    std::string sample(const std::string& name, const std::string& content) const;
    // A file object for the path with the options.
    static EngineObject fileObject(const std::string& path, uint32_t options);
    // A boot-record object of the selected disk.
    static EngineObject diskObject(uint16_t kind, uint32_t options);

    // The composed (full) name of a name the bases reported.
    std::string composed(const char* name) const;

    testsupport::TempDir dir;
    CBaseWork* core = nullptr;
};

// Options: every file examined, and the cure mode.
constexpr uint32_t kEveryFile = 2;
constexpr uint32_t kReportOnly = kEveryFile | 0x1000;
constexpr uint32_t kCure = kEveryFile | 0x2000;
constexpr uint32_t kDelete = kEveryFile | 0x3000;
constexpr uint32_t kAskHost = kEveryFile;

#endif
