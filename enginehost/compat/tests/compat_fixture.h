// Tests of the compatibility layer and what is built on it: each test gets
// a private temporary folder as the layer's TempDirectory.
#ifndef LYR_ENGINEHOST_COMPAT_TESTS_COMPAT_FIXTURE_H
#define LYR_ENGINEHOST_COMPAT_TESTS_COMPAT_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "compat/compat.h"
#include "testsupport/processes.h"
#include "testsupport/tempdir.h"

// Restarts the layer with TMP and TEMP as given (null: unset).
inline void restartLayer(const char* tmp, const char* temp) {
    testsupport::ScopedEnv tmpVar("TMP", tmp);
    testsupport::ScopedEnv tempVar("TEMP", temp);
    Compat_Shutdown();
    Compat_Init();
}

inline std::string layerTempPath() {
    char buffer[COMPAT_MAX_PATH];
    Compat_GetTempPath(sizeof buffer, buffer);
    return buffer;
}

using testsupport::Children;
using testsupport::Gate;
using testsupport::ScopedEnv;

class CompatTest : public ::testing::Test {
protected:
    void SetUp() override { restartLayer(dir.path().c_str(), nullptr); }
    void TearDown() override { restartLayer(nullptr, nullptr); }

    std::string objectFile(const std::string& name) const { return layerTempPath() + "libcompat_" + name; }

    testsupport::TempDir dir;
};

#endif
