// Registry reading over arbitrary bytes, bare and behind a valid header, in
// memory and as files through the I/O interface, as registries and as type
// lists, the inside-signature search over the same bytes in memory, in
// chunks and from a file, and the key, registry and hash calls on them:
// never a crash, never a read past the image.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "qvsl.h"
#include "qvsl_core.h"
#include "qvsl_fileio.h"

using namespace VXUPD::qvsl;

namespace {

struct Chunks {
    const std::vector<uint8_t>* data;
    size_t at;
    size_t step;
};

int feed(void* context, void* buffer, uint32_t capacity, int phase) {
    Chunks& c = *static_cast<Chunks*>(context);
    if (phase == QVSL_PHASE_BEGIN) c.at = 0;
    if (phase != QVSL_PHASE_READ) return 0;
    size_t n = c.data->size() - c.at;
    if (n > c.step) n = c.step;
    if (n > capacity) n = capacity;
    std::memcpy(buffer, c.data->data() + c.at, n);
    c.at += n;
    return int(n);
}

// The calls on single registries, keys and files over the same bytes, in
// an instance of their own (they enter types and hashes into it): a file
// hashes as its bytes in memory do.
void singleCalls(std::vector<uint8_t>& bare, std::vector<uint8_t>& headed, const std::string& path) {
    static qvslkit::FileIo io;
    DT_Node* library = QVSL_InitLibrary(std::malloc, std::free, io.interface(), 0);
    DT_Node* list = nullptr;
    if (library == nullptr || QVSL_ParList_Create(&list) != QVSL_SUCCESS) {
        QVSL_DeInitLibrary(library, 0);
        return;
    }
    for (std::vector<uint8_t>* image : {&bare, &headed}) {
        for (uint32_t type : {0u, kKeyRegistryType}) {
            void* key = nullptr;
            uint32_t size = 0;
            QVSL_GetKeyFromRegistryBuffer(library, list, type, image->data(), uint32_t(image->size()), &key, &size);
            if (key != nullptr) std::free(key);
        }
        DT_Node* reg = QVSL_ParList_AddRegistry(list, 0, image->data(), uint32_t(image->size()), nullptr, nullptr);
        DT_Node* keys = nullptr;
        if (reg != nullptr && QVSL_ParList_Create(&keys) == QVSL_SUCCESS) {
            QVSL_CheckRegistry(library, list, 0, reg, keys);
            QVSL_CheckRegistry(library, list, 0, reg, keys);
            if (QVSL_ParList_AddBufferedObject(list, 0, bare.data(), uint32_t(bare.size()), nullptr, nullptr))
                QVSL_CheckObjectsUsingKeys(library, list, keys);
            QVSL_ParList_Delete(keys);
        }
        QVSL_CheckFileUsingRegistry(library, list, 0, path.c_str(), nullptr, image->data(), uint32_t(image->size()));
    }
    void* key = nullptr;
    uint32_t size = 0;
    QVSL_GetKeyFromRegistryFile(library, list, 0, path.c_str(), &key, &size);
    if (key != nullptr) std::free(key);
    QVSL_CheckFileUsingRegistry(library, list, 0, path.c_str(), path.c_str(), nullptr, 0);
    QVSL_CheckObjectsUsingRegistryFile(library, list, 0, path.c_str(), nullptr);
    QVSL_PrepareRegsSet(library, list, 0);
    QVSL_CheckRegsSet(library, list, 0);
    uint8_t fromFile[32], fromMemory[32];
    void* fileOut = fromFile;
    void* memoryOut = fromMemory;
    uint32_t fileSize = sizeof fromFile, memorySize = sizeof fromMemory;
    uint32_t a = QVSL_HashFile(library, path.c_str(), &fileOut, &fileSize);
    uint32_t b =
        QVSL_HashBuffer(library, bare.data(), uint32_t(bare.size()), nullptr, nullptr, &memoryOut, &memorySize);
    if (a != b || (a == QVSL_SUCCESS && std::memcmp(fromFile, fromMemory, 32) != 0)) std::abort();
    QVSL_ParList_Delete(list);
    QVSL_DeInitLibrary(library, 0);
}

}  // namespace

// Every input reads its bytes as files several times, each read freeing
// buffers of tens of kilobytes. Where i386 programs run under user-mode
// emulation the address sanitizer can map only about 200 MB, which its
// default 256 MB quarantine of freed blocks would fill: a smaller one keeps
// the run within it. Read only by sanitized builds.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvslkit::FileIo io;
    static DT_Node* library = QVSL_InitLibrary(std::malloc, std::free, io.interface(), 1);
    static std::string path = [] {
        char name[] = "/tmp/lyr-fuzz-qvsl.XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return fd >= 0 ? std::string(name) : std::string();
    }();
    static struct Remove {
        const std::string& path;
        ~Remove() {
            if (!path.empty()) unlink(path.c_str());
        }
    } remove{path};
    if (library == nullptr || size == 0 || path.empty()) return 0;
    // Exactly sized copies, so the sanitizer sees any read past them.
    std::vector<uint8_t> bare(data, data + size);
    std::vector<uint8_t> headed = {'V', 'X', 'r', 'g', 0x01, 0xfa, 0xff, 0x7f};
    headed.insert(headed.end(), data, data + size);
    DT_Node* list = nullptr;
    if (QVSL_ParList_Create(&list) != QVSL_SUCCESS) return 0;
    for (std::vector<uint8_t>* image : {&bare, &headed}) {
        DT_Node* reg = QVSL_ParList_AddRegistry(list, 0, image->data(), uint32_t(image->size()), nullptr, nullptr);
        DT_Node* tree = nullptr;
        if (reg != nullptr && readRegistry(library, reg, 0, &tree) == QVSL_SUCCESS) DT_RemoveNode(tree, nullptr);
    }
    QVSL_PrepareRegsSet(library, list, 0);
    // The same bytes as files: a registry, a type list, an object.
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        DT_Node* files = nullptr;
        if (QVSL_ParList_Create(&files) == QVSL_SUCCESS) {
            QVSL_ParList_AddRegistryFile(files, 0, path.c_str());
            QVSL_ParList_AddTypeListFile(files, 0, path.c_str());
            QVSL_ParList_AddBufferedRegistry(files, headed.data(), uint32_t(headed.size()), nullptr, nullptr);
            QVSL_PrepareRegsSet(library, files, 0);
            for (DT_Node* r = DT_GetFirstChild(files, nullptr, 0); r; r = DT_GetNextSibling(r, nullptr)) {
                DT_Node* tree = nullptr;
                if (readRegistry(library, r, 0, &tree) == QVSL_SUCCESS) DT_RemoveNode(tree, nullptr);
            }
            DT_Node* object = QVSL_ParList_AddFileObject(files, 0, path.c_str());
            QVSL_CheckObjectsUsingRegsSet(library, files, 0);
            DT_Node* keys = newKeyCollection();
            DT_Node* inMemory =
                QVSL_ParList_AddBufferedObject(files, 0, bare.data(), uint32_t(bare.size()), nullptr, nullptr);
            if (keys != nullptr && object != nullptr && inMemory != nullptr &&
                insideSignatureCheck(library, object, keys) != insideSignatureCheck(library, inMemory, keys))
                std::abort();  // a file must read as the same bytes in memory
            DT_RemoveNode(keys, nullptr);
            QVSL_ParList_Delete(files);
        }
        singleCalls(bare, headed, path);
    }
    // The marker search, whole and in small chunks.
    DT_Node* keys = newKeyCollection();
    std::vector<uint8_t> memory(7 + data[0] % 64);
    Chunks chunks{&bare, 0, memory.size()};
    DT_Node* whole = QVSL_ParList_AddBufferedObject(list, 0, bare.data(), uint32_t(bare.size()), nullptr, nullptr);
    DT_Node* pieces = QVSL_ParList_AddBufferedObject(list, 0, memory.data(), uint32_t(memory.size()), feed, &chunks);
    if (keys != nullptr && whole != nullptr && pieces != nullptr) {
        uint32_t a = insideSignatureCheck(library, whole, keys);
        uint32_t b = insideSignatureCheck(library, pieces, keys);
        if (a != b) std::abort();  // chunks must read as the whole does
    }
    DT_RemoveNode(keys, nullptr);
    QVSL_ParList_Delete(list);
    return 0;
}
