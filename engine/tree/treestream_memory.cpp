// Memory images: a "VXsw" header with a name, then the tree stream wrapped
// in the encrypter, CRC checker and packer layers of the stream wrapper.
#include "tree/proptree_hooks.h"
#include "tree/treestream_internal.h"

#include <cstring>

using namespace dtstream;

namespace {

// The cast holds only for contexts whose `end` points at a DT_MemoryImage, as those built in
// place, DT_SaveMemory and DT_LoadMemory do.
DT_MemoryImage* imageOf(SW_Context* context) { return static_cast<DT_MemoryImage*>(context->end); }

// The stream layers borrow the transfer hooks; hooks already installed
// there stay.
void lendHooksToLayers() {
    SW_SetMemoryFunctionsEx(DTAllocator, DTLiberator, DTLocker, DTUnlocker, DTContext);
}

// Places bytes of the header; fails when they do not fit.
bool place(DT_MemoryImage& image, const void* data, uint32_t n) {
    int32_t count = 0;
    // The header goes straight to the memory callback, with no chain in the context, so it stays
    // plain and parseHeader can read it without the layers.
    SW_Context context{nullptr, &image};
    return SaveToMemoryCallBack(const_cast<void*>(data), static_cast<int32_t>(n), &count, &context) != 0;
}

// Reads the header fields that lie within the buffer; returns the bytes of
// the header found, as DT_ReadMemoryHeader.
uint32_t parseHeader(const uint8_t* bytes, uint32_t size, uint16_t& nameLength) {
    nameLength = 0;
    if (bytes == nullptr || size < 4 || std::memcmp(bytes, kFileMagic, 4) != 0) return 0;
    if (size < 6) return 4;
    nameLength = readU16(bytes + 4);
    // The subtraction cannot wrap, as size is at least 6 here. A buffer of 8 bytes with a name
    // length of 5 has 2 left, so 6 is returned while nameLength stays 5; callers detect the cut
    // name by comparing the result with 6 + nameLength.
    if (size - 6 < nameLength) return 6;
    return 6u + nameLength;
}

}  // namespace

extern "C" {

uint32_t DT_SaveMemory(SW_Manager* chain, SW_Operation entry, void* buffer, uint32_t size, DT_Node* root,
                       const char* name) {
    // A null buffer turns the save into a measurement: the whole chain still runs, but the
    // callback only moves the position.
    DT_MemoryImage image{static_cast<uint8_t*>(buffer), size, 0};
    uint8_t fixed[6];
    // Built without the name because `fixed` holds the 6 leading bytes alone; the real length is
    // then written at offset 4. For "ab" headerSize gives 8, so 2 is stored and the stream starts
    // at byte 8.
    buildHeader(fixed, nullptr);
    uint16_t nameLength = static_cast<uint16_t>(headerSize(name) - 6);
    writeU16(fixed + 4, nameLength);
    if (!place(image, fixed, sizeof fixed) || !place(image, name, nameLength)) return image.position;

    void* work = transferAlloc(DT_TRANSFER_BUFFER_SIZE);
    if (work == nullptr) return image.position;
    SW_Context context{chain, &image};
    DT_StreamOptions options{};
    options.callback = entry;
    options.context = &context;
    uint32_t written = 0;
    if (DT_SaveToStream(root, nullptr, &options, work, DT_TRANSFER_BUFFER_SIZE, &written)) {
        int32_t count = 0;
        // Null data with length -1 signals the end to the chain. It is sent only after a complete
        // stream and before the position is read, as layers may still pass on bytes they held
        // back.
        entry(nullptr, -1, &count, &context);
    }
    transferFree(work);
    return image.position;
}

uint32_t DT_LoadMemory(SW_Manager* chain, SW_Operation entry, const void* buffer, uint32_t size, DT_Node** root) {
    if (!transferHooksReady() || buffer == nullptr || root == nullptr) return 0;
    // The header must be whole: the stream starts right after it.
    uint16_t nameLength = 0;
    const uint32_t offset = parseHeader(static_cast<const uint8_t*>(buffer), size, nameLength);
    // A buffer of 5 bytes gives offset 4 with nameLength 0, and 4 is not 6, so it is refused here
    // although DT_ReadMemoryHeader accepts it.
    if (offset == 0 || offset != 6u + nameLength) return 0;
    void* work = transferAlloc(DT_TRANSFER_BUFFER_SIZE);
    if (work == nullptr) return 0;
    DT_MemoryImage image{static_cast<uint8_t*>(const_cast<void*>(buffer)), size, offset};
    SW_Context context{chain, &image};
    DT_StreamOptions options{};
    options.callback = entry;
    options.context = &context;
    uint32_t consumed = 0;
    uint32_t result = 0;
    DT_Node* tree = DT_LoadFromStream(&options, work, DT_TRANSFER_BUFFER_SIZE, &consumed);
    // placeLoadedTree releases a tree it cannot place, so nothing is freed here. The offset is at
    // least 6, which leaves 0 to mean failure; consumed counts the bytes the stream reader took,
    // after the layers.
    if (tree != nullptr && placeLoadedTree(root, tree)) result = offset + consumed;
    transferFree(work);
    return result;
}

int SaveToMemoryCallBack(void* data, int32_t length, int32_t* count, SW_Context* context) {
    if (count != nullptr) *count = 0;
    // Tested before the length, so the end signal with its length of -1 succeeds. A null name of
    // length 0 passes the same way.
    if (data == nullptr) return 1;
    if (length < 0 || context == nullptr) return 0;
    DT_MemoryImage& image = *imageOf(context);
    uint32_t n = static_cast<uint32_t>(length);
    // Keeps the sum in the next test from wrapping past 32 bits.
    if (image.position > UINT32_MAX - n) return 0;
    if (image.buffer != nullptr && image.size != 0 && image.position + n > image.size) return 0;
    if (image.buffer != nullptr && n != 0) std::memcpy(image.buffer + image.position, data, n);
    image.position += n;
    if (count != nullptr) *count = length;
    return 1;
}

int LoadFromMemoryCallBack(void* data, int32_t length, int32_t* count, SW_Context* context) {
    if (count != nullptr) *count = 0;
    if (data == nullptr) return 1;
    if (length < 0 || context == nullptr) return 0;
    DT_MemoryImage& image = *imageOf(context);
    // Running out gives a short count, not an error: at position 90 of 100 a request for 32 yields
    // 10, the next one yields 0, and both return 1.
    uint32_t left = image.position < image.size ? image.size - image.position : 0;
    uint32_t n = static_cast<uint32_t>(length) < left ? static_cast<uint32_t>(length) : left;
    if (n != 0) std::memcpy(data, image.buffer + image.position, n);
    image.position += n;
    if (count != nullptr) *count = static_cast<int32_t>(n);
    return 1;
}

uint32_t DT_ReadMemoryHeader(const void* buffer, uint32_t size, DT_FileHeader* header, char** name) {
    if (name != nullptr) *name = nullptr;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    uint16_t nameLength = 0;
    uint32_t found = parseHeader(bytes, size, nameLength);
    if (found == 0) return 0;
    // Filled even when only the magic was found. nameLength is then 0, as for an empty name, and
    // the returned 4 or 6 tells the two apart.
    if (header != nullptr) {
        std::memcpy(header->magic, kFileMagic, 4);
        header->flag = 1;
        header->nameLength = nameLength;
    }
    // Only a name that lies whole in the buffer is copied, and the caller owns the copy. When the
    // allocation fails *name stays null, yet the header length is still returned.
    if (name != nullptr && found == 6u + nameLength) {
        char* text = static_cast<char*>(transferAlloc(nameLength + 1u));
        if (text != nullptr) {
            std::memcpy(text, bytes + 6, nameLength);
            text[nameLength] = '\0';
            *name = text;
        }
    }
    return found;
}

int DT_CheckMemoryHeader(const void* buffer, uint32_t size, DT_FileHeader* header, char** name) {
    if (DTAllocator == nullptr || DTLiberator == nullptr) return 0;
    return DT_ReadMemoryHeader(buffer, size, header, name) > 0 ? 1 : 0;
}

uint32_t DT_MemoryDataOffset(const void* buffer, uint32_t size, int marker) {
    uint32_t offset = DT_ReadMemoryHeader(buffer, size, nullptr, nullptr);
    // parseHeader never returns more than size, so the subtraction cannot wrap.
    if (marker && offset != 0 && size - offset >= 6) offset += 6;
    return offset;
}

uint32_t DT_SaveToMemory(void* buffer, uint32_t size, DT_Node* root, const char* name) {
    if (root == nullptr || !transferHooksReady()) return 0;
    lendHooksToLayers();
    SW_Manager* manager = SW_CreateManager();
    if (manager == nullptr) return 0;
    uint32_t result = 0;
    SW_Operation entry = nullptr;
    if (SW_RegisterEncrypterWriter(manager) && SW_RegisterCrcCheckerWriter(manager) &&
        SW_RegisterPackerWriter(manager)) {
        SW_Manager* chain = SW_OpenWriteChain(manager, SaveToMemoryCallBack, &entry);
        if (chain != nullptr) {
            result = DT_SaveMemory(chain, entry, buffer, size, root, name);
            SW_ReleaseManager(chain);
        }
    }
    SW_ReleaseManager(manager);
    return result;
}

uint32_t DT_LoadFromMemory(const void* buffer, uint32_t size, DT_Node** root) {
    if (buffer == nullptr || root == nullptr || !transferHooksReady()) return 0;
    lendHooksToLayers();
    SW_Manager* manager = SW_CreateManager();
    if (manager == nullptr) return 0;
    uint32_t result = 0;
    SW_Operation entry = nullptr;
    if (SW_RegisterCrcCheckerReader(manager) && SW_RegisterEncrypterReader(manager) &&
        SW_RegisterPackerReader(manager)) {
        SW_Manager* chain = SW_OpenReadChain(manager, LoadFromMemoryCallBack, &entry);
        if (chain != nullptr) {
            result = DT_LoadMemory(chain, entry, buffer, size, root);
            SW_ReleaseManager(chain);
        }
    }
    SW_ReleaseManager(manager);
    return result;
}

}
