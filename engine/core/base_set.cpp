// Loading a base set: the set file names the base files, which are checked
// by the host, loaded in order, their modules linked into the core's code
// pages, and the standard entry points looked up.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/base_file.h"
#include "core/base_functions.h"
#include "core/base_work.h"
#include "core/code_module.h"
#include "core/engine_messages.h"
#include "core/record_fields.h"
#include "io/execpages.h"
#include "io/filecache.h"
#include "io/lyrio.h"

namespace {

constexpr uint32_t kPathSize = 512;

void message(unsigned int number, const void* data) {
    engineMessageCallback(number, const_cast<void*>(data));
}

int ask(unsigned int number, const void* data) {
    return engineMessageCallback(number, const_cast<void*>(data));
}

// Opens path, asking the host with `retry` whether to try again while it
// cannot be opened. Returns the file or CachedFile::invalid().
CachedFile* openWithRetry(const char* path, unsigned int retry) {
    for (;;) {
        CachedFile* file = openBaseForReading(path);
        if (file != CachedFile::invalid() || ask(retry, path) == 0) return file;
    }
}

bool missingFile(int answer) {
    return answer == engine_message::kSignatureFileMissing || answer == engine_message::kSignatureFileUnreadable;
}

// The base paths a set file names, each in the set file's directory.
std::vector<std::string> readBaseNames(CachedFile* file, char* path, char* namePart) {
    std::vector<std::string> names;
    uint32_t room = kPathSize - uint32_t(namePart - path);
    while (readSetLine(namePart, room, file) != 0) {
        if (namePart[0] == ';' || namePart[0] == ' ' || namePart[0] == '\0') continue;
        names.emplace_back(path);
    }
    return names;
}

uint32_t fileSizeOf(const char* path, bool& opened) {
    CachedFileHolder file(openBaseForReading(path));
    opened = file.get() != CachedFile::invalid();
    if (!opened) return 0;
    uint32_t size = CachedFile::size(file.get());
    return size == 0xFFFFFFFFu ? 0 : size;
}

// Code pages leave a load read-and-execute however it ends: the host may end
// it by throwing from a message, and linked code must stay callable then.
class CodePagesSeal {
public:
    explicit CodePagesSeal(CBaseWork* core) : m_core(core) {}
    ~CodePagesSeal() {
        if (m_core->codePages != nullptr) ExecPages::protect(m_core->codePages, EXEC_READ_EXECUTE);
    }
    CodePagesSeal(const CodePagesSeal&) = delete;
    CodePagesSeal& operator=(const CodePagesSeal&) = delete;

private:
    CBaseWork* m_core;
};

void keepOrDrop(CBaseWork* core, int records) {
    BaseFile* base = core->loading;
    if (records != 0 && core->bases.add(base) >= 0) {
        core->loading = nullptr;
        return;
    }
    core->loading = nullptr;
    baseFileDelete(base);
}

void loadBase(CBaseWork* core, const char* path, CachedFile* opened) {
    BaseFile* base = baseFileNew(core);
    if (base == nullptr) return;
    if (!base->valid) {
        baseFileDelete(base);
        return;
    }
    // Owned by the core while it loads: the host may end the load from a message.
    core->loading = base;
    keepOrDrop(core, loadBaseFile(base, path, &core->symbols, core, opened));
}

// Whether `bytes` bytes at address lie in the data of a loaded module (a
// data section or a common block): the only places the loader may write to
// or hand on as a buffer. A module's symbol values are not bounded by its
// sections, so a name alone proves nothing.
bool inModuleData(CBaseWork* core, const void* address, size_t bytes) {
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    auto within = [at, bytes](const void* start, size_t length) {
        uintptr_t begin = reinterpret_cast<uintptr_t>(start);
        return start != nullptr && at >= begin && length >= bytes && at - begin <= length - bytes;
    };
    for (int32_t i = 0; i < core->symbols.size(); ++i) {
        const SymbolEntry* entry = core->symbols.entryAt(i);
        if (entry->storageSize > 0 && within(entry->value, size_t(entry->storageSize))) return true;
    }
    for (int32_t b = 0; b < core->bases.getSize(); ++b) {
        BaseFile* base = static_cast<BaseFile*>(core->bases.getAt(b));
        for (PtrArray& list : base->modules) {
            for (int32_t m = 0; m < list.getSize(); ++m) {
                CodeModule* module = static_cast<CodeModule*>(list.getAt(m));
                for (int32_t s = 0; s < module->sectionCount(); ++s) {
                    LinkSection* section = module->sectionAt(s);
                    if (dynamic_cast<DupSection*>(section) != nullptr && within(section->memory, section->length))
                        return true;
                }
            }
        }
    }
    return false;
}

void findEntryPoints(CBaseWork* core, int& result) {
    for (int i = 0; i < kEntryPointCount; ++i) {
        void* address = core->symbols.find(kEntryPointNames[i]);
        if (address != nullptr) {
            core->entryPoints[i] = reinterpret_cast<EngineEntry>(address);
        } else {
            message(engine_message::kEntryPointMissing, kEntryPointNames[i]);
            result = 0;
        }
    }
    void* hook = core->symbols.find("_PswRegister");
    if (hook != nullptr && inModuleData(core, hook, sizeof(uint32_t))) storePointer(hook, baseFunction("PswRegister"));
    char* password = static_cast<char*>(core->symbols.find("_Psw"));
    core->password = password != nullptr && inModuleData(core, password, 1) ? password : nullptr;
    core->gr01 = static_cast<int32_t*>(core->symbols.find("_gr01"));
}

}  // namespace

uint32_t readSetLine(char* buffer, uint32_t size, CachedFile* file) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    uint32_t start = CachedFile::seek(file, 0, nullptr, 1);
    if (start == 0xFFFFFFFFu) return 0;
    uint32_t got = 0;
    CachedFile::read(file, buffer, size - 1, &got);
    buffer[got] = '\0';
    if (got == 0) return 0;
    uint32_t end = 0;
    while (end < got && buffer[end] != '\r' && buffer[end] != '\n' && buffer[end] != '\0') ++end;
    uint32_t consumed = end;
    if (end < got) {
        buffer[end] = '\0';
        ++consumed;
        // A CR and LF pair in either order, or two of the same, end one line.
        if (end + 1 < got && (buffer[end + 1] == '\r' || buffer[end + 1] == '\n')) ++consumed;
    }
    CachedFile::seek(file, int32_t(start + consumed), nullptr, 0);
    return consumed;
}

void freeBases(CBaseWork* core) {
    if (core->loading != nullptr) {
        BaseFile* base = core->loading;
        core->loading = nullptr;
        baseFileDelete(base);
    }
    for (int32_t i = core->bases.getUpperBound(); i >= 0; --i) {
        message(engine_message::kYield, nullptr);
        BaseFile* base = static_cast<BaseFile*>(core->bases.getAt(i));
        core->bases.removeAt(i);
        baseFileDelete(base);
    }
    resetEntryPoints(core);
    core->password = nullptr;
    core->gr01 = nullptr;
    if (core->codePages != nullptr) {
        ExecPages::reset(core->codePages);
        delete core->codePages;
        core->codePages = nullptr;
    }
    message(engine_message::kStepDone, nullptr);
}

extern "C" int BaseWork_LoadSet(CBaseWork* core, const char* path) {
    if (core == nullptr || !core->valid) return 0;
    if (bdata != nullptr) bdata->cancel = 0;
    freeWholeFileIndex(core);
    std::memset(&LPS, 0, sizeof LPS);
    LPS.currentPath = "";
    LPS.setPath = core->setPath;
    if (path != nullptr) {
        std::strncpy(core->setPath, path, kSetPathSize - 1);
        core->setPath[kSetPathSize - 1] = '\0';
    } else {
        core->setPath[0] = '\0';
    }
    freeBases(core);
    if (path == nullptr) return 1;

    if (core->codePages == nullptr) {
        core->codePages = new (std::nothrow) ExecPages;
        if (core->codePages == nullptr) return 0;
        ExecPages::init(core->codePages, nullptr, 0, EXEC_READ | EXEC_READ_WRITE);
    }
    CodePagesSeal seal(core);

    char fullPath[kPathSize];
    char* namePart = fullPath;
    lyrio::split_path(core->setPath, kPathSize, fullPath, &namePart);
    message(engine_message::kYield, nullptr);

    std::vector<std::string> bases;
    {
        CachedFileHolder setFile(openWithRetry(core->setPath, engine_message::kSetOpenFailed));
        int answer = 0;
        {
            SignatureCheckOf check(core->setPath, setFile.get());
            answer = ask(engine_message::kCheckSignature, core->setPath);
        }
        bool read = true;
        if (missingFile(answer)) {
            message(engine_message::kCannotOpen, core->setPath);
            read = false;
        } else if (answer != 0) {
            read = ask(engine_message::kSetSignatureBad, core->setPath) == 0;
        }
        if (read && setFile.get() != CachedFile::invalid()) bases = readBaseNames(setFile.get(), fullPath, namePart);
    }

    size_t summedUpTo = 0;
    bool stop = false;
    for (size_t i = 0; i < bases.size() && !stop; ++i) {
        char basePath[kPathSize];
        std::strncpy(basePath, bases[i].c_str(), kPathSize - 1);
        basePath[kPathSize - 1] = '\0';
        // Opened once: the file checked is the file loaded.
        CachedFileHolder file(openWithRetry(basePath, engine_message::kBaseOpenFailed));
        if (summedUpTo <= i) {
            for (summedUpTo = i; summedUpTo < bases.size(); ++summedUpTo) {
                bool opened = false;
                LPS.total += fileSizeOf(bases[summedUpTo].c_str(), opened);
                message(engine_message::kYield, nullptr);
                if (!opened) break;
            }
        }
        message(engine_message::kYield, nullptr);
        int answer = 0;
        {
            SignatureCheckOf check(basePath, file.get());
            answer = ask(engine_message::kCheckSignature, basePath);
        }
        if (missingFile(answer)) {
            message(engine_message::kCannotOpen, basePath);
        } else if (answer == 0) {
            loadBase(core, basePath, file.get() != CachedFile::invalid() ? file.get() : nullptr);
        } else {
            stop = ask(engine_message::kBaseSignatureBad, basePath) != 0;
        }
    }
    bases.clear();

    int result = 1;
    findEntryPoints(core, result);
    ExecPages::protect(core->codePages, EXEC_READ_EXECUTE);
    message(engine_message::kStepDone, nullptr);
    return result;
}
