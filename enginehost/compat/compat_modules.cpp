// Shared objects as modules (entered at "DllMain"), and data-only modules
// whose one resource is the file beside them with the extension ".meta".
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compat_internal.h"

namespace compat {
// Loads shared objects and serves raw resource files behind one kind of module handle. A code
// module goes through dlopen and its optional entry point, and then answers symbol lookups; a
// data-only module merely remembers a path. For the latter, Compat_FindResource reads the file
// into a Resource, which the load, lock and size calls then pass along or inspect until
// Compat_FreeResource deletes it. Resources own their bytes and do not depend on the module
// staying loaded.
extern char ApplicationName[4095];
}

using namespace compat;

namespace {

constexpr DWORD REASON_LOAD = 1;
constexpr DWORD REASON_UNLOAD = 0;
// 67108864 bytes; a file of exactly this size is still accepted.
constexpr std::size_t RESOURCE_LIMIT = 64u << 20;

typedef BOOL (*EntryPoint)(HMODULE, DWORD, void*);

struct Module {
    // Stays null for a data-only module.
    void* library = nullptr;
    bool dataOnly = false;
    // As given for a code module, without its extension for a data-only one.
    std::string path;
};

struct Resource {
    std::vector<char> bytes;
};

EntryPoint entryOf(const Module* module) {
    return reinterpret_cast<EntryPoint>(::dlsym(module->library, "DllMain"));
}

// Only a dot after the last slash counts: "/x/level.dat" becomes "/x/level", while "/x.d/level" is
// unchanged.
std::string withoutExtension(const std::string& path) {
    std::size_t dot = path.rfind('.');
    std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

bool readWhole(const std::string& path, std::vector<char>* bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setErrorFromErrno(errno);
        return false;
    }
    struct stat status;
    // Only a regular file has a size that can be relied on as the number of bytes to read.
    bool good = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    // Checked before the buffer is resized, so an oversized file costs no memory.
    if (good && static_cast<std::uint64_t>(status.st_size) > RESOURCE_LIMIT) {
        Compat_SetLastError(COMPAT_ERROR_NOT_ENOUGH_MEMORY);
        ::close(fd);
        return false;
    }
    if (good) {
        bytes->resize(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        while (good && done < bytes->size()) {
            // read may deliver less than asked, so the loop continues from `done`. An end of file
            // before the measured size counts as failure.
            ssize_t got = ::read(fd, bytes->data() + done, bytes->size() - done);
            if (got <= 0) good = false;
            else done += static_cast<std::size_t>(got);
        }
    }
    if (!good) setErrorFromErrno(errno == 0 ? ENOENT : errno);
    ::close(fd);
    return good;
}

}  // namespace

HMODULE Compat_LoadLibrary(const char* path) { return Compat_LoadLibraryEx(path, nullptr, 0); }

HMODULE Compat_LoadLibraryEx(const char* path, HANDLE, DWORD flags) {
    Compat_SetLastError(0);
    if (flags != 0 && flags != COMPAT_LOAD_LIBRARY_AS_DATAFILE) {
        Compat_SetLastError(COMPAT_ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (path == nullptr) {
        Compat_SetLastError(COMPAT_ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    Module* module = new (std::nothrow) Module;
    if (module == nullptr) {
        Compat_SetLastError(COMPAT_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Nothing is opened here, so a missing resource file shows up only in Compat_FindResource.
    if (flags == COMPAT_LOAD_LIBRARY_AS_DATAFILE) {
        module->dataOnly = true;
        module->path = withoutExtension(path);
        return module;
    }
    module->path = path;
    module->library = ::dlopen(path, RTLD_LAZY);
    if (module->library == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        Compat_SetLastError(COMPAT_ERROR_FILE_NOT_FOUND);
        delete module;
        return nullptr;
    }
    EntryPoint entry = entryOf(module);
    // The entry receives the finished record as its handle, so it can already query its own path
    // or symbols. A zero return refuses the load, and the library is closed without an unload
    // call.
    if (entry != nullptr && entry(module, REASON_LOAD, nullptr) == 0) {
        ::dlclose(module->library);
        delete module;
        Compat_SetLastError(COMPAT_ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return module;
}

void* Compat_GetProcAddress(HMODULE handle, const char* name) {
    Compat_SetLastError(0);
    auto* module = static_cast<Module*>(handle);
    // A data-only module must stop here: its null library could make dlsym search the whole
    // process.
    if (module == nullptr || module->dataOnly || name == nullptr) {
        Compat_SetLastError(COMPAT_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = ::dlsym(module->library, name);
    if (symbol == nullptr) Compat_SetLastError(COMPAT_ERROR_FILE_NOT_FOUND);
    return symbol;
}

BOOL Compat_FreeLibrary(HMODULE handle) {
    auto* module = static_cast<Module*>(handle);
    if (module == nullptr) return 0;
    if (!module->dataOnly) {
        // The entry must run before dlclose, which may unmap its code. Its result is ignored.
        if (EntryPoint entry = entryOf(module)) entry(module, REASON_UNLOAD, nullptr);
        ::dlclose(module->library);
    }
    delete module;
    return 1;
}

DWORD Compat_GetModuleFileName(HMODULE handle, char* buffer, DWORD length) {
    if (buffer == nullptr || length == 0) return 0;
    const char* name = handle != nullptr ? static_cast<Module*>(handle)->path.c_str() : ApplicationName;
    // Room is kept for the terminator: a 9-character path with length 5 stores 4 characters and
    // returns 4, so a cut name is not reported as an error.
    std::size_t stored = std::min<std::size_t>(std::strlen(name), length - 1);
    std::memcpy(buffer, name, stored);
    buffer[stored] = '\0';
    return static_cast<DWORD>(stored);
}

// The resource name is ignored, since a module has just one. Each successful call reads the file
// again and returns a separate object that the caller must free.
HRSRC Compat_FindResource(HMODULE handle, const char*, std::uintptr_t type) {
    Compat_SetLastError(0);
    auto* module = static_cast<Module*>(handle);
    if (module == nullptr || !module->dataOnly || type != COMPAT_RT_RCDATA) {
        Compat_SetLastError(COMPAT_ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    Resource* resource = new (std::nothrow) Resource;
    if (resource == nullptr) {
        Compat_SetLastError(COMPAT_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!readWhole(module->path + ".meta", &resource->bytes)) {
        if (Compat_GetLastError() == 0) Compat_SetLastError(COMPAT_ERROR_FILE_NOT_FOUND);
        delete resource;
        return nullptr;
    }
    return resource;
}

// Both handle types point to the same object, so freeing the loaded data also ends the found
// resource.
HGLOBAL Compat_LoadResource(HMODULE, HRSRC resource) { return resource; }

// The pointer refers to the resource's own buffer and is valid until Compat_FreeResource. For an
// empty file it may be null.
void* Compat_LockResource(HGLOBAL data) {
    auto* resource = static_cast<Resource*>(data);
    return resource != nullptr ? resource->bytes.data() : nullptr;
}

DWORD Compat_SizeofResource(HMODULE, HRSRC resource) {
    return resource != nullptr ? static_cast<DWORD>(static_cast<Resource*>(resource)->bytes.size()) : 0;
}

BOOL Compat_FreeResource(HGLOBAL data) {
    delete static_cast<Resource*>(data);
    return 1;
}
