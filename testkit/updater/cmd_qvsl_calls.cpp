// qvsl commands over the library's calls beside the registry set, each
// printing the call's own result text; exit 0 only on success.
//
//   qvsl hash FILE        the object hash of FILE
//   qvsl key [-t TYPE] REG
//                         the one key of TYPE (0: any) in the registry file
//   qvsl check-registry [-t TYPE] REG
//                         loads the registry file, then collects its entries
//                         of TYPE as keys
//   qvsl check-keys [-t TYPE] REG -- FILE...
//                         the inside signatures of the FILEs, checked with
//                         the registry file's keys of TYPE
#include "cmd_qvsl_calls.h"

#include <cstdio>
#include <cstdlib>

#include "qvsl.h"
#include "qvsl_fileio.h"
#include "qvsl_text.h"

namespace lyrupd {

const char* const kQvslCallsUsage =
    "hash FILE | key [-t TYPE] REG | check-registry [-t TYPE] REG | check-keys [-t TYPE] REG -- FILE...";

namespace {

std::string text(uint32_t code) {
    return VXUPD::qvslResultText(code);
}

std::string hex(const void* data, uint32_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < size; ++i) {
        uint8_t b = static_cast<const uint8_t*>(data)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// An instance that reads files through the system's calls, and a list.
struct Session {
    qvslkit::FileIo io;
    DT_Node* library = nullptr;
    DT_Node* list = nullptr;

    bool open() {
        library = QVSL_InitLibrary(std::malloc, std::free, io.interface(), 1);
        if (library == nullptr || QVSL_ParList_Create(&list) != QVSL_SUCCESS) {
            std::fprintf(stderr, "qvsl: cannot initialise the library\n");
            return false;
        }
        return true;
    }
    ~Session() {
        if (list != nullptr) QVSL_ParList_Delete(list);
        if (library != nullptr) QVSL_DeInitLibrary(library, 1);
    }
};

// "[-t TYPE] REG" from args[1] on; the index after REG, 0 on a usage error.
size_t typeAndRegistry(const std::vector<std::string>& args, uint32_t& type, std::string& registry) {
    size_t i = 1;
    type = 0;
    if (i + 1 < args.size() && args[i] == "-t") {
        char* end = nullptr;
        unsigned long long value = std::strtoull(args[i + 1].c_str(), &end, 0);
        if (args[i + 1].empty() || *end != '\0' || value > 0x7fffff || args[i + 1][0] == '-') return 0;
        type = uint32_t(value);
        i += 2;
    }
    if (i >= args.size()) return 0;
    registry = args[i];
    return i + 1;
}

int usage() {
    std::fprintf(stderr, "usage: qvsl %s\n", kQvslCallsUsage);
    return 2;
}

int runHash(const std::vector<std::string>& args) {
    if (args.size() != 2) return usage();
    Session s;
    if (!s.open()) return 1;
    void* hash = nullptr;
    uint32_t size = 0;
    uint32_t code = QVSL_HashFile(s.library, args[1].c_str(), &hash, &size);
    std::printf("hash: %s%s%s\n", text(code).c_str(), code == QVSL_SUCCESS ? " " : "",
                code == QVSL_SUCCESS ? hex(hash, size).c_str() : "");
    if (hash != nullptr) QVSLLiberator(hash);
    return code == QVSL_SUCCESS ? 0 : 1;
}

int runKey(const std::vector<std::string>& args) {
    uint32_t type;
    std::string registry;
    if (typeAndRegistry(args, type, registry) != args.size()) return usage();
    Session s;
    if (!s.open()) return 1;
    void* key = nullptr;
    uint32_t size = 0;
    uint32_t code = QVSL_GetKeyFromRegistryFile(s.library, s.list, type, registry.c_str(), &key, &size);
    std::printf("key: %s%s%s\n", text(code).c_str(), code == QVSL_SUCCESS ? " " : "",
                code == QVSL_SUCCESS ? hex(key, size).c_str() : "");
    if (key != nullptr) QVSLLiberator(key);
    return code == QVSL_SUCCESS ? 0 : 1;
}

// Loads the registry, then collects its keys into `keys`; prints both.
uint32_t collectKeys(Session& s, uint32_t type, const std::string& registry, DT_Node* keys) {
    DT_Node* node = QVSL_ParList_AddRegistryFile(s.list, 0, registry.c_str());
    uint32_t code = QVSL_CheckRegistry(s.library, s.list, type, node, keys);
    std::printf("load: %s\n", text(code).c_str());
    if (code != QVSL_SUCCESS) return code;
    code = QVSL_CheckRegistry(s.library, s.list, type, node, keys);
    unsigned count = 0;
    for (DT_Node* c = DT_GetFirstChild(keys, nullptr, 0); c != nullptr; c = DT_GetNextSibling(c, nullptr))
        ++count;
    std::printf("check-registry: %s keys %u\n", text(code).c_str(), count > 0 ? count - 1 : 0);
    return code;
}

int runCheckRegistry(const std::vector<std::string>& args) {
    uint32_t type;
    std::string registry;
    if (typeAndRegistry(args, type, registry) != args.size()) return usage();
    Session s;
    DT_Node* keys = nullptr;
    if (!s.open() || QVSL_ParList_Create(&keys) != QVSL_SUCCESS) return 1;
    uint32_t code = collectKeys(s, type, registry, keys);
    QVSL_ParList_Delete(keys);
    return code == QVSL_SUCCESS ? 0 : 1;
}

int runCheckKeys(const std::vector<std::string>& args) {
    uint32_t type;
    std::string registry;
    size_t at = typeAndRegistry(args, type, registry);
    if (at == 0 || at + 2 > args.size() || args[at] != "--") return usage();
    Session s;
    DT_Node* keys = nullptr;
    DT_Node* objects = nullptr;
    if (!s.open() || QVSL_ParList_Create(&keys) != QVSL_SUCCESS) return 1;
    uint32_t code = collectKeys(s, type, registry, keys);
    if (code == QVSL_SUCCESS && QVSL_ParList_Create(&objects) == QVSL_SUCCESS) {
        std::vector<DT_Node*> files;
        for (size_t i = at + 1; i < args.size(); ++i)
            files.push_back(QVSL_ParList_AddFileObject(objects, 0, args[i].c_str()));
        code = QVSL_CheckObjectsUsingKeys(s.library, objects, keys);
        for (size_t i = 0; i < files.size(); ++i)
            std::printf("file %zu: %s\n", i + 1,
                        text(files[i] ? QVSL_ParList_GetResult(files[i]) : QVSL_INVALID_PARAMETER).c_str());
        std::printf("check-keys: %s\n", text(code).c_str());
        QVSL_ParList_Delete(objects);
    }
    QVSL_ParList_Delete(keys);
    return code == QVSL_SUCCESS ? 0 : 1;
}

}  // namespace

int runQvslCalls(const std::vector<std::string>& args) {
    if (args.empty()) return -1;
    if (args[0] == "hash") return runHash(args);
    if (args[0] == "key") return runKey(args);
    if (args[0] == "check-registry") return runCheckRegistry(args);
    if (args[0] == "check-keys") return runCheckKeys(args);
    return -1;
}

}  // namespace lyrupd
