// The next-volume step: only a regular file in the first volume's folder,
// and only for an archive that is not inside another one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "containers_fixture.h"
#include "core/container_steps.h"
#include "core/engine_messages.h"
#include "io/filecache.h"

namespace {

// Starts each test with a first volume open and remembers the work area's pFile, which the step
// replaces on success and must leave alone on refusal.
class NextVolumeTest : public ContainerFixture {
protected:
    void SetUp() override {
        ContainerFixture::SetUp();
        openObject("first volume", 0, "a.v01");
        m_firstP = area()->pFile;
    }
    void TearDown() override {
        // Closes the file only if the step put a new one in, then restores the first pointer
        // before the base fixture cleans up.
        if (area()->pFile != m_firstP && area()->pFile != CachedFile::invalid() && area()->pFile != nullptr)
            CachedFile::close(area()->pFile);
        area()->pFile = m_firstP;
        ContainerFixture::TearDown();
    }
    // The step takes the wanted name from the work area's fullName, not from an argument.
    int next(const std::string& name) {
        std::snprintf(area()->fullName, sizeof area()->fullName, "%s", name.c_str());
        return openNextVolume(core);
    }
    CachedFile* m_firstP = nullptr;
};

TEST_F(NextVolumeTest, OpensARegularFileBesideTheFirst) {
    testsupport::writeFile(dir.file("a.v02"), "second volume!");
    EXPECT_EQ(next(dir.file("a.v02")), 1);
    EXPECT_NE(area()->pFile, m_firstP);
    // The length is that of the new volume: "second volume!" has 14 bytes.
    EXPECT_EQ(area()->fileLength, 14u);
    EXPECT_EQ(cachedContent(area()->pFile), "second volume!");
    EXPECT_STREQ(object.name, dir.file("a.v02").c_str());
    EXPECT_EQ(match_sink::sentWith(engine_message::kNextVolume).size(), 1u);
}

TEST_F(NextVolumeTest, InsideAnArchiveEntryAnswersZero) {
    testsupport::writeFile(dir.file("a.v02"), "second volume");
    // The file is there and would be accepted at depth 0; only the depth makes the answer 0.
    object.archiveDepth = 1;
    EXPECT_EQ(next(dir.file("a.v02")), 0);
    EXPECT_EQ(area()->pFile, m_firstP);
}

TEST_F(NextVolumeTest, RefusesNamesOutsideTheFolderAndSpecialFiles) {
    std::filesystem::create_directory(dir.file("sub"));
    testsupport::writeFile(dir.file("sub/a.v02"), "elsewhere");
    testsupport::writeFile(dir.file("sub/b.v02"), "reached through a link");
    // The link lies in the right folder but leads out of it, so checking the folder part of the
    // name would not be enough.
    std::filesystem::create_symlink(dir.file("sub/b.v02"), dir.file("link.v02"));
    std::filesystem::create_symlink("/dev/null", dir.file("null.v02"));
    ASSERT_EQ(::mkfifo(dir.file("fifo.v02").c_str(), 0600), 0);
    for (const std::string& name :
         {dir.file("sub/a.v02"), dir.file("sub/../sub/a.v02"), dir.file("link.v02"), dir.file("null.v02"),
          dir.file("fifo.v02"), std::string("/dev/zero"), dir.file("missing.v02"), dir.file("sub"),
          std::string("a.v02"), std::string()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(next(name), 0);
        EXPECT_EQ(area()->pFile, m_firstP);
    }
    // A refused volume must not be announced either.
    EXPECT_TRUE(match_sink::sentWith(engine_message::kNextVolume).empty());
}

}  // namespace
