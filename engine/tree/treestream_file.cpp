// Tree files: a "VXsw" header with a name, the raw-data marker and the tree
// stream, through the engine's file layer.
#include "io/lyrio.h"
#include "log/crc32.h"
#include "tree/proptree_hooks.h"
#include "tree/treestream_internal.h"

#include <cstring>

using namespace dtstream;

namespace dtstream {

// Carries the running value on in place, so a block may arrive in pieces; setting the start value
// is up to the caller.
void updateCheck(uint32_t& check, const uint8_t* data, uint32_t length) {
    Crc32Update(&check, reinterpret_cast<const char*>(data), static_cast<int>(length));
}

// Loading and saving need both pairs: the transfer hooks for buffers and the tree's own allocator
// pair.
bool transferHooksReady() {
    return DTAllocator != nullptr && DTLiberator != nullptr && allocator != nullptr && liberator != nullptr;
}

// A size of 0 gives null just as a missing hook does, so callers need only the one test for
// failure.
void* transferAlloc(uint32_t size) { return size == 0 || DTAllocator == nullptr ? nullptr : DTAllocator(size); }

void transferFree(void* block) {
    if (block != nullptr && DTLiberator != nullptr) DTLiberator(block);
}

// Takes over the tree in either case: it is placed, or it is removed when the root will not have
// it. On failure *root is unchanged, and root itself must not be null.
int placeLoadedTree(DT_Node** root, DT_Node* tree) {
    if (*root == nullptr) {
        *root = tree;
        return 1;
    }
    if (DT_AttachNode(*root, nullptr, tree, 0) != nullptr) return 1;
    DT_RemoveNode(tree, nullptr);
    return 0;
}

uint32_t headerSize(const char* name) {
    // The length is held in 16 bits because the header has two bytes for it.
    uint16_t length = name == nullptr ? 0 : static_cast<uint16_t>(std::strlen(name));
    return 6u + length;
}

// The caller provides headerSize(name) bytes. For "sample" that is 12: the magic, 6 and 0 for the
// length, and the text without its terminator.
void buildHeader(uint8_t* out, const char* name) {
    uint16_t length = static_cast<uint16_t>(headerSize(name) - 6);
    std::memcpy(out, kFileMagic, 4);
    writeU16(out + 4, length);
    if (length != 0) std::memcpy(out + 6, name, length);
}

}  // namespace dtstream

namespace {

lyrio::FileHandle fileOf(SW_Context* context) { return static_cast<lyrio::FileHandle>(context->end); }

// Reads exactly n bytes through the callback (n = 0 only checks nothing).
bool readExactly(DT_TransferFn callback, SW_Context* context, uint8_t* out, uint32_t n) {
    // A callback may deliver less than was asked for, so the rest is requested again. A count of 0
    // here means the data ended too early, and a count above n is refused because the subtraction
    // would wrap around.
    while (n != 0) {
        int32_t count = 0;
        if (!callback(out, static_cast<int32_t>(n), &count, context)) return false;
        if (count <= 0 || static_cast<uint32_t>(count) > n) return false;
        out += count;
        n -= static_cast<uint32_t>(count);
    }
    return true;
}

// Makes a single call and treats a short count as failure, since a writer has to take everything
// it is given. The cast is there because readers and writers share one callback type.
bool writeAll(DT_TransferFn callback, SW_Context* context, const uint8_t* data, uint32_t n) {
    int32_t count = 0;
    return callback(const_cast<uint8_t*>(data), static_cast<int32_t>(n), &count, context) &&
           count == static_cast<int32_t>(n);
}

// Reads the header; the name goes to *name when wanted (else it is skipped).
bool readHeader(DT_TransferFn callback, SW_Context* context, DT_FileHeader* header, char** name) {
    uint8_t fixed[6];
    if (!readExactly(callback, context, fixed, sizeof fixed) || std::memcmp(fixed, kFileMagic, 4) != 0)
        return false;
    uint16_t length = readU16(fixed + 4);
    // The extra byte holds the terminator and also keeps the size above 0 for an empty name, which
    // transferAlloc would otherwise answer with null.
    char* text = static_cast<char*>(transferAlloc(length + 1u));
    if (text == nullptr) return false;
    text[length] = '\0';
    // The name is read even when nobody wants it, because the callback can only move forward and
    // the next read has to start behind it.
    if (!readExactly(callback, context, reinterpret_cast<uint8_t*>(text), length)) {
        transferFree(text);
        return false;
    }
    // The caller's header is filled only after the whole header was read, so a failure leaves it
    // untouched.
    if (header != nullptr) {
        std::memcpy(header->magic, kFileMagic, 4);
        header->flag = 1;
        header->nameLength = length;
    }
    if (name != nullptr) *name = text;
    else transferFree(text);
    return true;
}

// A null path gives the same invalid handle as a failed open, so callers test for one thing.
lyrio::FileHandle openForReading(const char* path) {
    if (path == nullptr) return lyrio::invalid_handle();
    return lyrio::create_file(path, lyrio::ACCESS_READ, 1, nullptr, lyrio::DISP_OPEN_EXISTING);
}

}  // namespace

extern "C" {

int LoadFromFileCallBack(void* data, int32_t length, int32_t* count, SW_Context* context) {
    if (count != nullptr) *count = 0;
    // A call without data succeeds with a count of 0 before the other arguments are looked at.
    if (data == nullptr) return 1;
    if (length < 0 || context == nullptr) return 0;
    uint32_t got = 0;
    int ok = lyrio::read_file(fileOf(context), data, static_cast<uint32_t>(length), &got);
    if (count != nullptr) *count = static_cast<int32_t>(got);
    // A short read still counts as success; the count tells how much came, and 0 marks the end of
    // the file.
    return ok;
}

int SaveToFileCallBack(void* data, int32_t length, int32_t* count, SW_Context* context) {
    if (count != nullptr) *count = 0;
    if (data == nullptr) return 1;
    if (length < 0 || context == nullptr) return 0;
    uint32_t put = 0;
    int ok = lyrio::write_file(fileOf(context), data, static_cast<uint32_t>(length), &put);
    if (count != nullptr) *count = static_cast<int32_t>(put);
    // Unlike reading, a partial write is a failure.
    return ok && put == static_cast<uint32_t>(length) ? 1 : 0;
}

int DT_LoadFile(const char* path, DT_Node** root, DT_TransferFn callback, SW_Context* context, int marker) {
    if (!transferHooksReady() || root == nullptr || callback == nullptr) return 0;
    lyrio::FileHandle file = openForReading(path);
    if (file == lyrio::invalid_handle()) return 0;
    // The caller's context contributes only its chain. The second word is replaced by the file
    // handle, which is where the file callbacks look for it.
    SW_Context fileContext{context == nullptr ? nullptr : context->chain, file};
    DT_Node* tree = nullptr;
    uint8_t rawMarker[6];
    if (readHeader(callback, &fileContext, nullptr, nullptr) &&
        (!marker || readExactly(callback, &fileContext, rawMarker, sizeof rawMarker))) {
        uint32_t fileSize = lyrio::file_size(file, nullptr);
        // A small file gets a buffer of its own size and a large one 16 KiB, which is refilled
        // through the callback. The file size includes the header already read, so the stream of a
        // small file fits at once.
        uint32_t capacity = fileSize < DT_TRANSFER_BUFFER_SIZE ? fileSize : DT_TRANSFER_BUFFER_SIZE;
        void* buffer = transferAlloc(capacity);
        if (buffer != nullptr) {
            DT_StreamOptions options{};
            options.callback = callback;
            options.context = &fileContext;
            uint32_t consumed = 0;
            tree = DT_LoadFromStream(&options, buffer, capacity, &consumed);
            transferFree(buffer);
        }
    }
    lyrio::close_file(file);
    // A null tree stands for a failure at any of the steps above. The root is touched only here,
    // after the buffer is released and the file closed.
    return tree == nullptr ? 0 : placeLoadedTree(root, tree);
}

int DT_LoadFromFile(const char* path, DT_Node** root) {
    return DT_LoadFile(path, root, LoadFromFileCallBack, nullptr, 1);
}

int DT_ReadFileHeader(const char* path, DT_FileHeader* header, char** name) {
    // Cleared first, so the caller finds null in *name after any failure.
    if (name != nullptr) *name = nullptr;
    // No tree is built here, so the transfer pair alone is enough.
    if (DTAllocator == nullptr || DTLiberator == nullptr) return 0;
    lyrio::FileHandle file = openForReading(path);
    if (file == lyrio::invalid_handle()) return 0;
    SW_Context context{nullptr, file};
    bool ok = readHeader(LoadFromFileCallBack, &context, header, name);
    lyrio::close_file(file);
    return ok ? 1 : 0;
}

int DT_SaveToFileEx(const char* path, DT_Node* root, const char* name, DT_TransferFn callback,
                    SW_Context* context, int marker) {
    // All arguments are checked before the file is created, so a refused call leaves an existing
    // file as it is.
    if (root == nullptr || path == nullptr || callback == nullptr || !transferHooksReady()) return 0;
    lyrio::FileHandle file =
        lyrio::create_file(path, lyrio::ACCESS_READ_WRITE, 1, nullptr, lyrio::DISP_CREATE_ALWAYS);
    if (file == lyrio::invalid_handle()) return 0;
    SW_Context fileContext{context == nullptr ? nullptr : context->chain, file};
    DT_StreamOptions options{};
    options.callback = callback;
    options.context = &fileContext;

    uint8_t fixed[6];
    // Built without the name, as there is room for the six fixed bytes only. The real length is
    // put in afterwards and the name is written straight from the caller's string, which saves a
    // buffer for it.
    buildHeader(fixed, nullptr);
    uint16_t nameLength = static_cast<uint16_t>(headerSize(name) - 6);
    writeU16(fixed + 4, nameLength);
    uint8_t rawMarker[6];
    std::memcpy(rawMarker, kFileMagic, 4);
    // The marker has the shape of a header, with the raw-data id where the name length would be.
    writeU16(rawMarker + 4, SW_RAWDATA_ID);
    uint32_t measured = 0;
    // The steps run in the order of the file layout and stop at the first that fails. The last one
    // writes nothing: with a null buffer it only measures the stream.
    bool ok = writeAll(callback, &fileContext, fixed, sizeof fixed) &&
              (nameLength == 0 ||
               writeAll(callback, &fileContext, reinterpret_cast<const uint8_t*>(name), nameLength)) &&
              (!marker || writeAll(callback, &fileContext, rawMarker, sizeof rawMarker)) &&
              DT_SaveToStream(root, nullptr, &options, nullptr, 0, &measured);
    if (ok) {
        // A stream of 300 bytes gets a buffer of 300, one of 50000 gets 16384 and is drained
        // through the callback as the buffer fills.
        uint32_t capacity = measured < DT_TRANSFER_BUFFER_SIZE ? measured : DT_TRANSFER_BUFFER_SIZE;
        void* buffer = transferAlloc(capacity);
        uint32_t written = 0;
        // The second pass must produce exactly the measured length, or the save counts as failed.
        ok = buffer != nullptr && DT_SaveToStream(root, nullptr, &options, buffer, capacity, &written) &&
             written == measured;
        transferFree(buffer);
        int32_t count = 0;
        // A closing call without data, made only after everything was written. SaveToFileCallBack
        // answers it with success before it looks at the length, so the -1 is not refused.
        ok = ok && callback(nullptr, -1, &count, &fileContext);
    }
    lyrio::close_file(file);
    return ok ? 1 : 0;
}

int DT_SaveToFile(const char* path, DT_Node* root, const char* name) {
    return DT_SaveToFileEx(path, root, name, SaveToFileCallBack, nullptr, 1);
}

}
