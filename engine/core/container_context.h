// What the container steps share while an archive is being extracted: the
// innermost archive in hand (the next-volume step asks for its depth and its
// first volume's path) and the volume files opened for it.
#ifndef LYR_CORE_CONTAINER_CONTEXT_H
#define LYR_CORE_CONTAINER_CONTEXT_H

#include <vector>

struct CachedFile;
struct EngineObject;

struct ArchiveInHand {
    EngineObject* container = nullptr;
    ArchiveInHand* outer = nullptr;
    std::vector<CachedFile*> volumes;  // opened by the next-volume step
};

// The innermost archive being extracted, or null.
ArchiveInHand* archiveInHand();
void setArchiveInHand(ArchiveInHand* archive);


#endif
