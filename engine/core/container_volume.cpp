// The next volume of a multi-volume archive. Base code names it in
// _Full_Name; the name comes from the archive, so it is only followed to a
// regular file in the folder of the first volume: no other folder, no link,
// no FIFO or device (opening those could block or read what is not ours).
#include <fcntl.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base_calls.h"
#include "core/base_work.h"
#include "core/container_context.h"
#include "core/container_files.h"
#include "core/container_steps.h"
#include "core/engine_messages.h"
#include "core/object_file_access.h"
#include "core/object_processing.h"
#include "io/filecache.h"

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool sameFolder(const std::string& a, const std::string& b) {
    char resolvedA[PATH_MAX];
    char resolvedB[PATH_MAX];
    if (::realpath(a.c_str(), resolvedA) == nullptr || ::realpath(b.c_str(), resolvedB) == nullptr) return false;
    return std::strcmp(resolvedA, resolvedB) == 0;
}

// Opens the next volume once, as one checked descriptor: no link followed,
// no FIFO or device (opened without waiting, refused unless regular), and
// only in the first volume's folder. An archive names its next volume, so
// the name is outside input.
CachedFile* openVolume(const std::string& next, const std::string& first) {
    if (next.empty() || next.back() == '/' || !sameFolder(folderOf(next), folderOf(first)))
        return CachedFile::invalid();
    const int fd = openRegularFile(next.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return CachedFile::invalid();
    return cachedFileOver(next.c_str(), fd, lyrio::ACCESS_READ);
}

}  // namespace

int openNextVolume(CBaseWork* core) {
    if (core == nullptr || core->workArea == nullptr) return 0;
    WorkArea* area = core->workArea;
    ArchiveInHand* inHand = archiveInHand();
    EngineObject* container = inHand != nullptr ? inHand->container : area->object;
    if (container == nullptr || container->archiveDepth != 0) return 0;

    const std::string next(area->fullName, strnlen(area->fullName, sizeof area->fullName - 1));
    const std::string first = objectPath(container);
    CachedFile* file = openVolume(next, first);
    if (!cachedFileOpen(file)) return 0;

    CachedFile* const previous = area->pFile;
    if (engineMessageCallback(engine_message::kNextVolume, nullptr) == 0 && inHand != nullptr) {
        // Only volumes opened here are closed at once; the first one is the
        // container's own file, which its scan closes.
        for (CachedFile*& volume : inHand->volumes) {
            if (volume == previous) {
                CachedFile::close(volume);
                volume = CachedFile::invalid();
            }
        }
    }
    if (inHand != nullptr) inHand->volumes.push_back(file);
    area->pFile = file;
    const uint32_t size = CachedFile::size(file);
    area->fileLength = size == 0xFFFFFFFFu ? 0 : size;
    if (area->object != nullptr) {
        std::memcpy(area->object->name, next.c_str(), next.size() + 1);
    }
    return 1;
}

void installContainerSteps() {
    setContainerSteps({&archiveStep, &unpackObject});
    setNextVolumeHandler(&openNextVolume);
}
