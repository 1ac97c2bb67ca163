// A core loaded with the kit's container modules (archiver, packer, mail
// extractor) for tests of the container steps. The scan of nested objects
// is a stand-in that records what it was given and calls a file holding
// the test file infected; with nesting on, it looks for archives inside the
// entries in turn, as the object scan does.
#ifndef LYR_CORE_TESTS_CONTAINERS_FIXTURE_H
#define LYR_CORE_TESTS_CONTAINERS_FIXTURE_H

#include <functional>
#include <string>
#include <vector>

#include "core/base_functions.h"
#include "core/engine_object.h"
#include "match_fixture.h"

struct CachedFile;

constexpr char kArchiverName[] = "PKZIP";
constexpr char kPackerName[] = "LyrPack";
constexpr char kMailName[] = "Mail.Mbox";
constexpr char kEmbeddedName[] = "Embedded.Test";
constexpr char kStuckName[] = "Stuck.Test";
constexpr char kStandInVirus[] = "EICAR-Test-File";

// What the stand-in scan saw of one nested object.
struct NestedSeen {
    std::string name;
    std::string content;
    uint16_t packedDepth;
    uint16_t archiveDepth;
    uint32_t resultFlagsAtStart;
};

class ContainerFixture : public MatchFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the content as the object's file and opens it as the scan does:
    // the work area describes the object, its file is open for reading and
    // the header page holds its first 64 bytes.
    void openObject(const std::string& content, uint32_t options, const std::string& fileName = "object.bin");
    void closeObject();
    // Temporary files left in the engine's temporary folder, on disk or in memory.
    std::vector<std::string> tempFilesLeft() const;
    std::string objectPath() const { return dir.file(m_fileName); }

    static std::vector<NestedSeen> seen;
    // Extra work of the stand-in on a nested object (such as a cure).
    static std::function<void(CBaseWork*, EngineObject*)> onNested;
    static bool nesting;

private:
    static int standInScan(CBaseWork* core, EngineObject* object);
    ObjectProcessor m_previous = nullptr;
    std::string m_fileName;
};

// The bytes of an open cached file.
std::string cachedContent(CachedFile* file);

#endif
