// The engine's scan of one object (a file, a master boot record, a boot
// record or the memory): the bases' entry routines walk the object's entries,
// each is matched against the signature tables, cures and deletes follow the
// options or the host's answers, and the outcome is left in the object's
// result flags and names. Nothing is raised from here: every failure becomes
// a result flag.
#ifndef LYR_CORE_OBJECT_PROCESSING_H
#define LYR_CORE_OBJECT_PROCESSING_H

#include <cstdint>

#include "core/object_flags.h"

struct CBaseWork;
struct EngineObject;

// Processes the object; returns the cancel flag at the end (1 at once for an
// object kind the engine does not know).
int processObject(CBaseWork* core, EngineObject* object);

// Makes processObject the scan run by Engine_ProcessObject and
// BaseWork_ProcessObject.
void installObjectProcessing();

// The memory object: on this system the platform supplies no image, so
// nothing is matched. Returns 0.
int scanMemoryObject(CBaseWork* core, EngineObject* object);

// 0 when an archive entry's name is excluded by the core's masks.
int entryNameAllowed(CBaseWork* core, const char* name);

// The container steps run by file processing. Until installed, no archive is
// found (0) and nothing is unpacked (0).
struct ContainerSteps {
    int (*archiveStep)(CBaseWork* core, uint32_t offset);
    int (*unpackObject)(CBaseWork* core, EngineObject* object);
};
void setContainerSteps(const ContainerSteps& steps);
const ContainerSteps& containerSteps();

// Bounds of the passes over one object: a cure that is reported done starts
// a new pass, so a cure routine that keeps answering "cured" while the object
// stays infected would otherwise never end.
constexpr int kMaxSectorRestarts = 13;
constexpr int kMaxFileCurePasses = 13;

#endif
