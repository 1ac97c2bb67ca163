// The fixture of the QVSL tests that read files: a private temporary folder,
// an instance over the test hooks with an I/O interface over the system's
// file calls, and the test root keys.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qvsl.h"
#include "qvsl_core.h"
#include "qvsl_fileio.h"
#include "qvsl_signer.h"
#include "qvsl_test_hooks.h"

class QvslDirFixture : public ::testing::Test {
protected:
    explicit QvslDirFixture(const std::string& name) : name_(name) {}

    void SetUp() override {
        std::string pattern = "/tmp/lyr-qvsl-" + name_ + ".XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        dir = buffer.data();
        library = QVSL_InitLibrary(qvsltest::testAlloc, qvsltest::testFree, io.interface(), 1);
        ASSERT_NE(library, nullptr);
        qvslkit::Bytes rootKeys = qvslkit::rootKeyRegistry();
        ASSERT_EQ(QVSL_SetRootKeyRegistry(rootKeys.data(), uint32_t(rootKeys.size())), QVSL_SUCCESS);
    }
    void TearDown() override {
        if (library != nullptr) QVSL_DeInitLibrary(library, 0);
        QVSL_SetRootKeyRegistry(nullptr, 0);
        if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const qvslkit::Bytes& data) const {
        std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }

    // Runs `run` with every allocation granted (it tells whether what must
    // pass passed), then with allocations failing at about `points` places
    // spread over it: nothing may leak and no file stay open.
    void failAllocationsThrough(const std::function<void(bool& passed)>& run, long points) {
        long baseline = qvsltest::liveBlocks();
        long before = qvsltest::allocationsMade();
        bool passed = false;
        run(passed);
        ASSERT_TRUE(passed);
        long total = qvsltest::allocationsMade() - before;
        ASSERT_EQ(qvsltest::liveBlocks(), baseline);
        long stride = total / points + 1;
        std::printf("allocations in a run: %ld, every %ld-th failed\n", total, stride);
        for (long n = 1; n <= total; n += n < 40 ? 1 : stride) {
            qvsltest::failAllocationAt(n);
            bool ignored = false;
            run(ignored);
            qvsltest::failAllocationAt(0);
            EXPECT_EQ(qvsltest::liveBlocks(), baseline) << "allocation " << n;
            EXPECT_EQ(io.opens, io.closes) << "allocation " << n;
        }
    }

    qvslkit::FileIo io;
    std::string dir;
    DT_Node* library = nullptr;

private:
    std::string name_;
};
