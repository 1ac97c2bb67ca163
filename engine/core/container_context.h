// What the container steps share while an archive is being extracted: the
// innermost archive in hand (the next-volume step asks for its depth and its
// first volume's path) and the volume files opened for it.
#ifndef LYR_CORE_CONTAINER_CONTEXT_H
#define LYR_CORE_CONTAINER_CONTEXT_H

#include <vector>

#include "core/engine_object.h"
#include "core/linker_messages.h"

struct CachedFile;

struct ArchiveInHand {
    EngineObject* container = nullptr;
    ArchiveInHand* outer = nullptr;
    std::vector<CachedFile*> volumes;  // opened by the next-volume step
};

// The innermost archive being extracted, or null.
ArchiveInHand* archiveInHand();
void setArchiveInHand(ArchiveInHand* archive);

// Sends the message about the object with the name as its virus name for the
// while (the archiver's or packer's name, which the host reports).
inline void sendWithVirusName(unsigned int message, EngineObject* object, const char* name) {
    char* const saved = object->virusName;
    object->virusName = const_cast<char*>(name);
    engineMessageCallback(message, object);
    object->virusName = saved;
}

#endif
