#include "containers_fixture.h"

#include "core/object_file_access.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/container_steps.h"
#include "io/filecache.h"
#include "io/tempfiles.h"
#include "kit_eicar.h"

std::vector<NestedSeen> ContainerFixture::seen;
std::function<void(CBaseWork*, EngineObject*)> ContainerFixture::onNested;
bool ContainerFixture::nesting = false;

std::string cachedContent(CachedFile* file) {
    std::string content;
    // A failed seek gives the same empty string as an empty file. The call also leaves the file's
    // position at its end, so a caller that reads on must seek first.
    if (CachedFile::seek(file, 0, nullptr, lyrio::ORIGIN_BEGIN) != 0) return content;
    char block[4096];
    for (;;) {
        uint32_t got = 0;
        if (!CachedFile::read(file, block, sizeof block, &got) || got == 0) break;
        content.append(block, got);
    }
    return content;
}

namespace {

// A container table entry: two marks at the start, any file type.
basekit::EntryDescription containerEntry(char first, char second, uint16_t module, uint32_t nameLine) {
    basekit::EntryDescription entry;
    entry.offset1 = 0;
    entry.bytes1 = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
    entry.typeMask = 0xFF;
    entry.module = module;
    entry.nameLine = nameLine;
    return entry;
}

}  // namespace

void ContainerFixture::SetUp() {
    MatchFixture::SetUp();
    seen.clear();
    onNested = nullptr;
    nesting = false;
    TestBase base;
    // An entry's module number is the position in the list of the same type: in list 7 the mail
    // module is pushed second, so the 'F', 'r' entry carries 1. Reordering these pushes means
    // renumbering the entries below.
    base.modules[0].push_back("containers_inflate");
    base.modules[0].push_back("containers_crc");
    base.modules[6].push_back("containers_pack");
    base.modules[7].push_back("containers_zip");
    base.modules[7].push_back("containers_mail");
    base.modules[7].push_back("containers_embedded");
    base.modules[7].push_back("containers_stuck");
    base.add(7, containerEntry('P', 'K', 0, base.name(kArchiverName)));
    base.add(6, containerEntry('L', 'Y', 0, base.name(kPackerName)));
    base.add(7, containerEntry('F', 'r', 1, base.name(kMailName)));
    base.add(7, containerEntry('E', 'M', 2, base.name(kEmbeddedName)));
    base.add(7, containerEntry('S', 'T', 3, base.name(kStuckName)));
    load(base);
    const std::string temp = dir.file("tmp");
    std::filesystem::create_directory(temp);
    std::snprintf(core->data->tempDir, sizeof core->data->tempDir, "%s/", temp.c_str());
    m_previous = objectProcessor();
    setObjectProcessor(&standInScan);
}

void ContainerFixture::TearDown() {
    closeObject();
    setObjectProcessor(m_previous);
    // The function may hold references to a test's local variables, which are gone by now.
    onNested = nullptr;
    MatchFixture::TearDown();
}

void ContainerFixture::openObject(const std::string& content, uint32_t options, const std::string& fileName) {
    // Must be set first, since objectPath() builds the path from it.
    m_fileName = fileName;
    testsupport::writeFile(objectPath(), content);
    prepare(1, options);
    std::snprintf(object.name, sizeof object.name, "%s", objectPath().c_str());
    std::snprintf(area()->fullName, sizeof area()->fullName, "%s", object.name);
    CachedFile* file = CachedFile::open(object.name, lyrio::ACCESS_READ, 0, nullptr, lyrio::DISP_OPEN_EXISTING, 0,
                                        nullptr);
    ASSERT_NE(file, CachedFile::invalid());
    // As the object scan does: the file as examined, for a write-back.
    rememberExaminedFile(file, identityOf(file));
    area()->objectFile = file;
    core->data->objectFile = file;
    area()->fileLength = CachedFile::size(file);
    uint32_t got = 0;
    CachedFile::read(file, area()->header, 64, &got);
    CachedFile::seek(file, 0, nullptr, lyrio::ORIGIN_BEGIN);
}

void ContainerFixture::closeObject() {
    if (core == nullptr) return;
    // Closes the file the work area holds now, which after a cure need not be the one openObject
    // opened. Both pointers are then made invalid, so a second call closes nothing.
    if (area()->objectFile != nullptr && area()->objectFile != CachedFile::invalid())
        CachedFile::close(area()->objectFile);
    area()->objectFile = CachedFile::invalid();
    core->data->objectFile = CachedFile::invalid();
}

std::vector<std::string> ContainerFixture::tempFilesLeft() const {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("tmp")))
        left.push_back(entry.path().string());
    // Temporary files held in memory are registered under their names.
    const std::string folder = dir.file("tmp");
    for (lyrio::TFileEntry* e = lyrio::tempFileManager().head; e != nullptr; e = e->next)
        if (e->name != nullptr && std::strncmp(e->name, folder.c_str(), folder.size()) == 0)
            left.push_back(std::string("in memory: ") + e->name);
    return left;
}

int ContainerFixture::standInScan(CBaseWork* core, EngineObject* object) {
    WorkArea* area = core->workArea;
    CachedFile* file = static_cast<CachedFile*>(object->openFile);
    // Recorded before any flag is changed below, so the flags kept are those the step handed over.
    seen.push_back({object->name, cachedContent(file), object->packedDepth, object->archiveDepth,
                    object->resultFlags});
    const std::string content = seen.back().content;
    // The test file counts anywhere in the content, so a container that stores it uncompressed is
    // marked as well.
    if (content.find(lyrkit::eicarTestFile()) != std::string::npos) {
        object->resultFlags |= 0x1;
        object->virusName = const_cast<char*>(kStandInVirus);
    }
    // Runs after the verdict, so a test can add to the flags or rewrite the copy.
    if (onNested) onNested(core, object);
    if (nesting) {
        area->object = object;
        area->objectFile = file;
        area->fileLength = CachedFile::size(file);
        // An entry shorter than 64 bytes would otherwise keep the tail of its container's header:
        // a 10-byte one would leave 54 old bytes.
        std::memset(area->header, 0, 64);
        uint32_t got = 0;
        CachedFile::seek(file, 0, nullptr, lyrio::ORIGIN_BEGIN);
        CachedFile::read(file, area->header, 64, &got);
        area->subType = 1;
        if (archiveStep(core, 0) == 1) object->resultFlags |= 0x1000000;
    }
    return core->data->cancel;
}
