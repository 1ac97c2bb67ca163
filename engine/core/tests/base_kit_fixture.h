// A bases directory for loader tests: base files and set files written with
// the base kit, the kit's code modules, and an initialised engine core.
#ifndef LYR_CORE_TESTS_BASE_KIT_FIXTURE_H
#define LYR_CORE_TESTS_BASE_KIT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base_writer.h"
#include "core/base_file.h"
#include "core/base_functions.h"
#include "core/base_work.h"
#include "core_test_sink.h"
#include "kit_module_file.h"
#include "set_writer.h"
#include "testsupport/tempdir.h"

class BaseKitFixture : public testing::Test {
protected:
    void SetUp() override {
        resetCoreSink();
        ASSERT_EQ(Engine_Init(), 1);
        core = currentCore();
    }
    void TearDown() override {
        Engine_Done();
        setCallbackNames(0);
        resetCoreSink();
    }

    std::string writeBase(const std::string& name, const basekit::Bytes& bytes) {
        EXPECT_TRUE(basekit::writeFileBytes(dir.file(name), bytes));
        return dir.file(name);
    }
    // Writes oxr.set naming the bases and loads it; the sink's record starts here.
    int loadSet(const std::vector<std::string>& lines, const std::string& lineEnd = "\n") {
        EXPECT_TRUE(basekit::writeSetFile(dir.file(basekit::kMainSet), lines, lineEnd));
        coreMessages().clear();
        return Engine_LoadSet(dir.file(basekit::kMainSet).c_str());
    }
    BaseFile* base(int i) const { return static_cast<BaseFile*>(core->bases.getAt(i)); }

    testsupport::TempDir dir;
    CBaseWork* core = nullptr;
};

#endif
