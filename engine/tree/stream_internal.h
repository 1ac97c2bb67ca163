// Shared pieces of the stream wrapper layers; not part of the library's
// interface.
#ifndef LYR_TREE_STREAM_INTERNAL_H
#define LYR_TREE_STREAM_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "core/record_fields.h"
#include "tree/stream_wrapper.h"

// What one layer brings: its id, its stage buffer, its parameters and its
// operations for each direction.
struct SW_LayerKind {
    uint16_t id;
    int32_t bufferSize;
    void* (*newParams)();  // null: the layer has no parameters
    void (*freeParams)(void* params);
    SW_Operation read;
    SW_Operation write;
    SW_OpenFn open;
};

extern const SW_LayerKind kSwRawDataKind;
extern const SW_LayerKind kSwPackerKind;
extern const SW_LayerKind kSwCrcCheckerKind;
extern const SW_LayerKind kSwEncrypterKind;

const size_t kSwHeaderSize = 6;
extern const uint8_t kSwMagic[4];

// Allocation through the installed hooks; null when none are installed.
void* swAlloc(size_t size);
void swFree(void* block);
// A block of newSize bytes holding the first keep bytes of block, which is
// freed; null (block untouched) on failure.
void* swRealloc(void* block, size_t keep, size_t newSize);

// The given manager, or the default one, created on first use.
SW_Manager* swResolveManager(SW_Manager* manager);
// A fresh plug-in of the kind, set up for reading or writing, registered in
// the manager; released again when it cannot be registered.
int swRegisterNew(SW_Manager* manager, const SW_LayerKind* kind, bool reading);
int32_t swActiveStages(SW_Manager* chain);

// Enters the chain and finds the stage of the layer being executed; leaves
// again when it goes out of scope.
class SwStageScope {
public:
    SwStageScope(SW_Context* context, uint16_t id);
    ~SwStageScope();
    SwStageScope(const SwStageScope&) = delete;
    SwStageScope& operator=(const SwStageScope&) = delete;
    SW_Stage* stage() const { return m_stage; }

private:
    SW_Manager* m_chain;
    SW_Stage* m_stage;
};

// Writes all length bytes to the stage's next operation; 0 when it takes
// fewer or fails.
int swWriteNext(SW_Stage* stage, const void* data, int32_t length, SW_Context* context);
// Passes the end notification to the next operation.
int swNotifyEndNext(SW_Stage* stage, SW_Context* context);
// Reads up to length bytes from the next operation, asking again after short
// reads, until length bytes came or the next operation delivers nothing.
// *count holds the bytes read; 0 on failure.
int swReadNext(SW_Stage* stage, void* data, int32_t length, int32_t* count, SW_Context* context);
bool swIsEndNotification(const void* data, int32_t length);
// Reads a layer's header parameters (exactly length bytes) while the chain is
// entered; 1 when all of them came.
int swReadLayerParams(SW_Manager* chain, SW_Stage* stage, uint8_t* raw, int32_t length, SW_Context* context);

void swPutHeader(uint8_t* p, uint16_t id);

#endif
