// Stream wrapper layers: a byte stream passes through a chain of layers, each
// announcing itself with a 6-byte header ("VXsw" and a little-endian 16-bit
// layer id) followed by its own parameters. A reader therefore needs no
// knowledge of the writer's order: the reading chain starts with a raw-data
// stage alone and inserts each layer as its header turns up.
//
// Layers: raw data (marks where the payload starts), packer (LZ compression),
// CRC checker (1024-byte chunks, each with a CRC-32) and encrypter (bytes
// combined with a 16-bit shift-register sequence).
//
// The library is C-style: plain structures, tables of function pointers,
// results 1 (success) and 0 (failure), and memory hooks that the host installs
// before first use; without them every allocation fails.
#ifndef LYR_TREE_STREAM_WRAPPER_H
#define LYR_TREE_STREAM_WRAPPER_H

#include <cstddef>
#include <cstdint>

extern "C" {

// Layer ids.
inline constexpr uint16_t SW_RAWDATA_ID = 0;
inline constexpr uint16_t SW_PACKER_ID = 1;
inline constexpr uint16_t SW_CRCCHECKER_ID = 2;
inline constexpr uint16_t SW_ENCRYPTER_ID = 4;
// A header with this id also starts the payload.
inline constexpr uint16_t SW_RAWDATA_ALT_ID = 3;

// Layers nested deeper than this in one reading chain are refused, so a
// stream of endless headers cannot exhaust the stack or the memory. Real
// streams nest four.
inline constexpr int32_t SW_MAX_CHAIN_DEPTH = 32;

struct SW_Manager;
struct SW_Plugin;
struct SW_Stage;

// Passed to every stage operation: the layers use the chain, the source or
// sink at the chain's end uses its own state.
struct SW_Context {
    SW_Manager* chain;
    void* end;
};

// A stage operation: writes length bytes of data, or reads up to length bytes
// into data, and stores the bytes accepted or delivered in *count. A write of
// data = null and length -1 is the end notification. A read with data = null
// delivers nothing. Returns 1 on success, 0 on failure.
typedef int (*SW_Operation)(void* data, int32_t length, int32_t* count, SW_Context* context);

// Reads a layer's parameters after its header has been read.
typedef int (*SW_OpenFn)(SW_Plugin* plugin, SW_Manager* chain, const uint8_t* header,
                         int32_t headerLength, SW_Context* context);

struct SW_Stage {
    uint8_t* buffer;
    int32_t capacity;
    int32_t fill;       // bytes held
    uint8_t* cursor;    // next byte to deliver (reading) or free slot
    int32_t headerDone;
    SW_Operation read;
    SW_Operation write;
    SW_Operation next;  // the stage this one reads from or writes to
    int32_t position;   // place in the chain, 0 = inactive
    int32_t done;       // end reached or written
    int32_t started;    // packer only
    void* params;       // the layer's own parameters
};

struct SW_PluginOps {
    int32_t (*retain)(SW_Plugin* plugin);
    int32_t (*release)(SW_Plugin* plugin);
    uint16_t (*id)(SW_Plugin* plugin);
    SW_OpenFn open;                                        // readers only
    int (*spawn)(SW_Plugin* plugin, SW_Manager* manager);  // readers only
    SW_Plugin* (*clone)(SW_Plugin* plugin);
};

struct SW_LayerKind;

struct SW_Plugin {
    int32_t refCount;
    SW_Stage* stage;
    const SW_PluginOps* ops;
    const SW_LayerKind* kind;
};

struct SW_PluginEntry {
    int32_t id;  // -1 ends the table
    SW_Plugin* plugin;
};

struct SW_ManagerOps {
    int32_t (*retain)(SW_Manager* manager);
    int32_t (*release)(SW_Manager* manager);
    int (*hasId)(SW_Manager* manager, int32_t id);
    SW_Stage* (*findStage)(SW_Manager* manager, int32_t id);
    int (*insertStage)(SW_Manager* manager, int32_t id, int32_t callerId, const uint8_t* header,
                       int32_t headerLength, SW_Context* context);
    void (*enter)(SW_Manager* manager);
    void (*leave)(SW_Manager* manager);
};

struct SW_Manager {
    int32_t refCount;
    int32_t depth;  // position of the stage being executed
    SW_PluginEntry* table;
    int32_t entryCount;  // the terminator included
    const SW_ManagerOps* ops;
};

// Memory hooks.
typedef void* (*SW_AllocFn)(size_t size);
typedef void (*SW_FreeFn)(void* block);
typedef void (*SW_LockFn)(void* context);

extern SW_AllocFn SWAllocator;
extern SW_FreeFn SWLiberator;
extern SW_LockFn SWLocker;
extern SW_LockFn SWUnlocker;
extern void* SWLContext;
// The default manager, used where a null manager is given.
extern SW_Manager* gpSWManager;

int SW_SetMemoryFunctions(SW_AllocFn allocate, SW_FreeFn release);
int SW_SetMemoryFunctionsEx(SW_AllocFn allocate, SW_FreeFn release, SW_LockFn lock,
                            SW_LockFn unlock, void* context);
int SW_ResetMemoryFunctions(void);

SW_Manager* SW_CreateManager(void);
// A new manager; with a template, holding fresh clones of its plug-ins in the
// same order.
SW_Manager* SW_NewManager(SW_Manager* templateManager);
void SW_ReleaseManager(SW_Manager* manager);
// Adds the plug-in at the front of the table; the manager takes over its
// reference. On failure the caller keeps it.
int SW_RegisterPlugin(SW_Manager* manager, SW_Plugin* plugin);

int SW_RegisterRawDataReader(SW_Manager* manager);
int SW_RegisterPackerReader(SW_Manager* manager);
int SW_RegisterCrcCheckerReader(SW_Manager* manager);
int SW_RegisterEncrypterReader(SW_Manager* manager);
int SW_RegisterRawDataWriter(SW_Manager* manager);
int SW_RegisterPackerWriter(SW_Manager* manager);
int SW_RegisterCrcCheckerWriter(SW_Manager* manager);
int SW_RegisterEncrypterWriter(SW_Manager* manager);

// Builds a chain from the manager's plug-ins: the stages run in the reverse
// of their registration order, a raw-data writer first. Returns the chain
// (released with SW_ReleaseManager) and its entry operation, or null.
SW_Manager* SW_OpenWriteChain(SW_Manager* manager, SW_Operation sink, SW_Operation* entry);
SW_Manager* SW_OpenReadChain(SW_Manager* manager, SW_Operation source, SW_Operation* entry);

// The scrambling sequence; its own inverse when both sides cut the stream
// into the same calls. *state is null before the first call and allocated
// by it; free it with SW_FreeScrambleState.
struct SW_ScrambleState {
    uint16_t reg;
    uint8_t aligned;
};
int SW_Scramble(SW_ScrambleState** state, uint8_t* data, int32_t n);
void SW_FreeScrambleState(SW_ScrambleState* state);

// The packer layer's write and read operations.
int SW_PackEncode(void* data, int32_t length, int32_t* count, SW_Context* context);
int SW_PackDecode(void* data, int32_t length, int32_t* count, SW_Context* context);

}  // extern "C"

#endif
