// EngineObject: the caller's description of one object to examine (a file,
// a boot record, a master boot record or the memory). Packed: its layout is
// shared with hosts and with base code.
#ifndef LYR_CORE_ENGINE_OBJECT_H
#define LYR_CORE_ENGINE_OBJECT_H

#include <cstddef>
#include <cstdint>

// Object kinds.
constexpr uint16_t kObjectFile = 0;
constexpr uint16_t kObjectMasterBoot = 17;
constexpr uint16_t kObjectBoot = 18;
constexpr uint16_t kObjectMemory = 32;
constexpr uint16_t kObjectFileWithoutModules = 64;

constexpr size_t kObjectNameSize = 512;

#pragma pack(push, 1)
struct EngineObject {
    uint8_t disk;
    uint8_t drive;            // kind 17: set equal to disk by the engine
    uint16_t kind;
    uint32_t options;
    uint32_t resultFlags;     // accumulated
    char name[kObjectNameSize];
    char* virusName;          // with messages 514, 515 and 518 to 522
    char* suspicionName;      // with message 517
    char* warningName;        // with message 516
    int32_t archiveChecksum;
    int32_t entryIndex;
    uint32_t size;
    uint8_t reserved1[4];
    char* realPath;           // the file to open when it differs from the name
    void* openFile;           // a lyrio handle from the caller; a cached file inside
    uint16_t packedDepth;
    uint16_t archiveDepth;
    uint8_t reserved2;
    uint32_t archiveOffset;
    uint32_t attributes;
};
#pragma pack(pop)

static_assert(sizeof(void*) == 4, "the engine's shared layouts are those of i386");
static_assert(offsetof(EngineObject, name) == 12, "EngineObject layout");
static_assert(offsetof(EngineObject, virusName) == 524, "EngineObject layout");
static_assert(offsetof(EngineObject, realPath) == 552, "EngineObject layout");
static_assert(offsetof(EngineObject, openFile) == 556, "EngineObject layout");
static_assert(offsetof(EngineObject, archiveOffset) == 565, "EngineObject layout");
static_assert(sizeof(EngineObject) == 573, "EngineObject layout");

// The path to open for an object: its real path when given, else its name.
inline const char* objectPath(const EngineObject* object) {
    return object->realPath != nullptr ? object->realPath : object->name;
}

#endif
