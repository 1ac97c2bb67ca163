// What the branches of object processing share: the per-object state and
// the small steps every branch takes.
#ifndef LYR_CORE_OBJECT_PASS_H
#define LYR_CORE_OBJECT_PASS_H

#include <cstdint>

#include "core/base_state_file.h"
#include "core/base_work.h"
#include "core/object_file_access.h"
#include "core/object_flags.h"

struct CachedFile;

struct ObjectPass {
    CBaseWork* core = nullptr;
    EngineObject* object = nullptr;
    WorkArea* area = nullptr;

    int passes = 0;
    int32_t entryNumber = -1;
    bool table3Tried = false;
    const uint8_t* firstPacker = nullptr;  // table-6 entry of the first entry
    bool falseAlarmFound = false;
    int32_t archiveOffset = -1;            // from _GetArchOffs; -1 until asked
    bool executableHeader = false;         // "MZ" or "ZM"
    bool container = false;
    int32_t beforeChecksAnswer = 0;        // message 577

    // The file being examined; the object's own open file is never closed here.
    CachedFile* file = nullptr;
    FileIdentity identity;

    CachedFile* stateFileAtStart = nullptr;
    uint32_t stateFileSizeAtStart = 0;

    bool cancelled() const;
    bool topLevel() const;
    uint32_t options() const;
    // The path to open: the real path when given, else the name.
    const char* path() const;
    // _RFlags into the object's result flags.
    void merge();
    int send(unsigned int message, void* data) const;
    int sendObject(unsigned int message) const;
    // The decision the options give, or the host's answer to message 263.
    CureDecision decide() const;
};

// The file and sector branches.
void processFileObject(ObjectPass& pass);
void processSectorObject(ObjectPass& pass);
void processMemoryObject(ObjectPass& pass);

// The end step common to all branches.
void finishObject(ObjectPass& pass);

#endif
