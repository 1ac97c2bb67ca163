// Tree streams, tree files and memory images of property trees.
//
// A tree stream is the serialization of a node with its properties and
// everything below it: a 10-byte header (0xADAD, version 1, check block size)
// and node records, with a CRC-32 check value after every block. A tree file
// holds a "VXsw" header with a name, the raw-data marker and the stream; a
// memory image holds the same header and the stream wrapped in the packer,
// CRC checker and encrypter layers of the stream wrapper.
//
// Transfer buffers come from DTAllocator and DTLiberator: every load and save
// refuses to run until they are installed (DT_SetMemoryFunctions). Every
// function reports failure as null or 0, and a failed load leaves the
// caller's root as it was.
#ifndef LYR_TREE_TREESTREAM_H
#define LYR_TREE_TREESTREAM_H

#include "tree/proptree.h"
#include "tree/stream_wrapper.h"

#include <cstdint>

extern "C" {

inline constexpr uint16_t DT_STREAM_MAGIC = 0xADAD;
inline constexpr uint32_t DT_STREAM_VERSION = 1;
inline constexpr uint32_t DT_CHECK_BLOCK_SIZE = 1020;
inline constexpr uint32_t DT_STREAM_HEADER_SIZE = 10;
inline constexpr uint32_t DT_TRANSFER_BUFFER_SIZE = 0x4000;
// Node records nest no deeper than this in a stream (each first child and
// each following sibling is one level), so that neither writing nor reading
// can exhaust the stack. Saving a deeper tree fails, as does loading one.
inline constexpr uint32_t DT_MAX_STREAM_DEPTH = 1000;

// Node record flags.
inline constexpr uint8_t DT_FLAG_OWN_VALUE = 1;
inline constexpr uint8_t DT_FLAG_FIRST_CHILD = 2;
inline constexpr uint8_t DT_FLAG_SIBLINGS = 4;
inline constexpr uint8_t DT_SIBLINGS_END = 0xFF;

// The transfer callback is a stream wrapper stage operation: a reader calls
// it to fill its buffer (count = bytes placed, 0 at the end), a writer to
// drain it (count must equal the length). The callbacks here use the
// context's second word.
typedef SW_Operation DT_TransferFn;

struct DT_StreamOptions {
    uint32_t version;          // a writer sets 1, a reader stores what it read
    const uint32_t* include;   // ids ended by 0, or null for all
    const uint32_t* exclude;   // ids ended by 0, or null for none
    uint32_t withSiblings;     // writer: also write the top node's siblings
    DT_TransferFn callback;
    SW_Context* context;
};

struct DT_StreamReader {
    uint8_t* buffer;
    uint32_t capacity;
    uint32_t available;   // bytes held in the buffer
    uint32_t total;       // bytes taken from the stream
    uint32_t position;    // next byte in the buffer
    uint32_t check;       // running check value of the block
    uint32_t sinceCheck;  // bytes of the block so far
    uint32_t blockSize;   // 0: no check values
    uint32_t allowSplit;  // check values are being cut out
    uint32_t refilled;
    DT_TransferFn callback;
    SW_Context* context;
    uint32_t depth;       // nesting of node records being read
};

struct DT_StreamWriter {
    uint8_t* buffer;      // null while only measuring
    uint32_t capacity;
    uint32_t available;
    uint32_t total;       // bytes produced, check values included
    uint32_t position;
    uint32_t check;
    uint32_t sinceCheck;
    uint32_t blockSize;
    const DT_StreamOptions* options;
    DT_TransferFn callback;
    SW_Context* context;
    uint32_t depth;
};

// The header of a tree file or memory image as handed back.
struct DT_FileHeader {
    char magic[4];        // "VXsw"
    uint16_t flag;        // set to 1 by the readers
    uint16_t nameLength;
};

int DT_SaveToStream(DT_Node* node, const uint32_t* path, DT_StreamOptions* options, void* buffer,
                    uint32_t size, uint32_t* written);
DT_Node* DT_LoadFromStream(DT_StreamOptions* options, void* buffer, uint32_t size, uint32_t* consumed);
// 1 when the id passes the options' include and exclude lists.
int DT_FilterId(const DT_StreamOptions* options, uint32_t id);

// Tree files. A loaded tree becomes *root when it holds null, else the last
// child of *root; a tree that cannot be placed there fails the load.
int DT_LoadFromFile(const char* path, DT_Node** root);
int DT_LoadFile(const char* path, DT_Node** root, DT_TransferFn callback, SW_Context* context, int marker);
// The name comes as a NUL-terminated buffer from DTAllocator; the caller
// releases it with DTLiberator.
int DT_ReadFileHeader(const char* path, DT_FileHeader* header, char** name);
int DT_SaveToFile(const char* path, DT_Node* root, const char* name);
int DT_SaveToFileEx(const char* path, DT_Node* root, const char* name, DT_TransferFn callback,
                    SW_Context* context, int marker);
int LoadFromFileCallBack(void* data, int32_t length, int32_t* count, SW_Context* context);
int SaveToFileCallBack(void* data, int32_t length, int32_t* count, SW_Context* context);

// Memory images. With a null buffer DT_SaveToMemory only measures; a size
// of 0 with a buffer means the caller vouches for the room.
uint32_t DT_SaveToMemory(void* buffer, uint32_t size, DT_Node* root, const char* name);
uint32_t DT_LoadFromMemory(const void* buffer, uint32_t size, DT_Node** root);
// The steps behind those two over a chain of stream layers already open
// (entry is the chain's entry operation): the image with its header and the
// position reached, and the tree read back (0, or the header length plus
// the stream length read).
uint32_t DT_SaveMemory(SW_Manager* chain, SW_Operation entry, void* buffer, uint32_t size, DT_Node* root,
                       const char* name);
uint32_t DT_LoadMemory(SW_Manager* chain, SW_Operation entry, const void* buffer, uint32_t size, DT_Node** root);
// The image record a memory callback finds through the context's second word.
struct DT_MemoryImage {
    uint8_t* buffer;
    uint32_t size;
    uint32_t position;
};
int SaveToMemoryCallBack(void* data, int32_t length, int32_t* count, SW_Context* context);
int LoadFromMemoryCallBack(void* data, int32_t length, int32_t* count, SW_Context* context);
uint32_t DT_ReadMemoryHeader(const void* buffer, uint32_t size, DT_FileHeader* header, char** name);
int DT_CheckMemoryHeader(const void* buffer, uint32_t size, DT_FileHeader* header, char** name);
uint32_t DT_MemoryDataOffset(const void* buffer, uint32_t size, int marker);

}  // extern "C"

#endif
