/*
 * Runs the process's single engine core: loads its base set, scans one file or disk at a time, and
 * turns the core's messages into virtual calls. A load works inside the bases directory, vendor
 * keys first and then the set, and a scan needs the ready state that a successful load leaves. The
 * core reports through engineMessageCallback, which finds the engine in g_Instance and passes the
 * message to onMessage. That appends names to the current ScanResult, and their counts later
 * decide between cured and partly cured. Scope objects restore directory and state, also when an
 * exception unwinds them.
 */
#include "wrapper/lyrav_engine.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/base_calls.h"
#include "core/base_file.h"
#include "core/base_functions.h"
#include "core/base_work.h"
#include "core/container_steps.h"
#include "core/engine_messages.h"
#include "core/engine_object.h"
#include "core/object_file_access.h"
#include "core/object_processing.h"
#include "core/scan_work.h"
#include "io/disk.h"
#include "io/lyrio.h"
#include "sign/sign.h"
#include "sysroot/systempaths.h"
#include "tree/proptree.h"
#include "wrapper/vendor_keys.h"

namespace {

// The core's message sink is a free function without a context argument, so it reaches the engine
// through this pointer. The two names values below are set by loadSet and cleared by
// ~LoadDirectory.
LyrAvEngine* g_Instance = nullptr;
LyrAvEngine::NamesCallback g_NamesCallback = nullptr;
int g_NamesValue = 0;

// Relative names, opened after the change into the bases directory. A variant other than extended
// or extra falls back to the first.
constexpr const char* kSetFiles[] = {"oxr.set", "oxr_ext.set", "oxr_x.set"};
constexpr const char* kVendorFile = "oxr.vnd";
constexpr size_t kLongestName = kObjectNameSize - 1;
// A name too long for the object keeps its end, which tells most.
constexpr const char kCutMark[] = "...";

// EPERM has no case here and comes out as unexpected, so scanFile maps it before calling. An errno
// of 0 gives unexpected too.
uint32_t errnoCode(int error) {
    if (error == EACCES) return LYRAV_E_PERMISSION;
    if (error == ENOENT || error == ENOTDIR) return LYRAV_E_FILE_NOT_FOUND;
    return LYRAV_E_UNEXPECTED;
}

// Whether this process may not read the file that is there: a base the
// user cannot read is not a missing or a damaged one.
bool readingDenied(const char* path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}

// Null becomes an empty string, and text for which Engine_ComposeName returns null is used as it
// stands. The result is a copy because buffer ends with the call.
std::string composed(const char* text) {
    if (text == nullptr) return std::string();
    char buffer[kObjectNameSize] = {0};
    const char* name = Engine_ComposeName(buffer, text);
    return name != nullptr ? std::string(name) : std::string(text);
}

void setObjectName(EngineObject* object, const std::string& name) {
    // strncpy writes no terminator when the name fills all kLongestName bytes, so the last byte is
    // set by hand. A longer name loses its end here, which is why scanFile shortens from the front
    // first.
    std::strncpy(object->name, name.c_str(), kLongestName);
    object->name[kLongestName] = '\0';
}

// Changes into a directory and back again when it ends, however it ends;
// the names callback pair is cleared on the way out as well.
class LoadDirectory {
public:
    explicit LoadDirectory(const char* directory) {
        // An O_PATH descriptor needs no read permission on the directory and still leads there
        // after a rename. The path text is the fallback when this open fails.
        m_Home = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_Home < 0 && ::getcwd(m_HomePath, sizeof(m_HomePath)) == nullptr) m_HomePath[0] = '\0';
        if (::chdir(directory) != 0) {
            // errno is saved first because restore makes system calls of its own. No destructor
            // runs for an object whose constructor throws, so restore has to be called here to
            // close the descriptor.
            const int cause = errno;
            restore();
            throw LyrAVerror(cause == EACCES ? LYRAV_E_PERMISSION : LYRAV_E_DIR_NOT_FOUND);
        }
    }
    // On a failed load this runs before the catch block of loadBases, so Engine_Done is called
    // there with the old directory back and no names callback set.
    ~LoadDirectory() {
        g_NamesCallback = nullptr;
        g_NamesValue = 0;
        setCallbackNames(0);
        restore();
    }
    LoadDirectory(const LoadDirectory&) = delete;
    LoadDirectory& operator=(const LoadDirectory&) = delete;

private:
    void restore() {
        if (m_Home >= 0) {
            if (::fchdir(m_Home) != 0) { /* the old directory is gone; nothing better to go to */ }
            ::close(m_Home);
            m_Home = -1;
        } else if (m_HomePath[0] != '\0') {
            if (::chdir(m_HomePath) != 0) { /* as above */ }
            m_HomePath[0] = '\0';
        }
    }
    int m_Home = -1;
    char m_HomePath[8192] = {0};
};

bool firstSectorReadable(const char* device) {
    const int fd = ::open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char sector[512];
    const ssize_t got = ::pread(fd, sector, sizeof sector, 0);
    ::close(fd);
    // A short count fails like an error: 512 bytes pass, 0 bytes from an empty device do not.
    return got == static_cast<ssize_t>(sizeof sector);
}

void installHooks() {
    // Once per process, not per engine: loadBases and loadVendorTree both come through here, and a
    // later engine finds the hooks in place.
    static bool installed = false;
    if (installed) return;
    DT_SetMemoryFunctions(std::malloc, std::free);
    lyrio::initMemoryLimit();
    // The engine's functions for base code, before the first core is built.
    installBaseCalls();
    installObjectProcessing();
    installContainerSteps();
    installed = true;
}

}  // namespace

// The scanned file's checked descriptor, handed to the engine for the scan
// and closed after it when the engine did not take it.
class OfferedFile {
public:
    OfferedFile(const char* path, int fd, const struct stat& info) { offerOpenedFile(path, fd, info); }
    ~OfferedFile() { withdrawOpenedFile(); }
    OfferedFile(const OfferedFile&) = delete;
    OfferedFile& operator=(const OfferedFile&) = delete;
};

// Puts the wrapper back to "ready" after a scan, also when an event threw.
class LyrAvEngine::ScanScope {
public:
    ScanScope(LyrAvEngine& engine, uint32_t options, ScanResult* result) : m_Engine(engine) {
        engine.m_ScanOptions = options;
        engine.m_Incomplete = false;
        engine.m_Result = result;
        engine.m_State = StateScanning;
    }
    ~ScanScope() {
        // A count above the one taken at construction means an exception is leaving this scan,
        // even if the scan began while another exception was unwinding. The examination was then
        // cut short, so the object and temporary files are released here; the normal path cleans
        // temporary files in scanObject.
        if (std::uncaught_exceptions() > m_Uncaught) {
            Engine_CloseObject();
            lyrio::temp_files_cleanup();
        }
        // If fail was called during the scan, the state is already StateNone and has to stay so,
        // which makes the next scan demand a new load.
        if (m_Engine.m_State == StateScanning) m_Engine.m_State = StateReady;
        m_Engine.m_Result = nullptr;
        m_Engine.m_ScanOptions = 0;
    }
    ScanScope(const ScanScope&) = delete;
    ScanScope& operator=(const ScanScope&) = delete;

private:
    LyrAvEngine& m_Engine;
    int m_Uncaught = std::uncaught_exceptions();
};

LyrAvEngine::LyrAvEngine() {
    // A second engine would share the one engine core and message sink.
    if (g_Instance != nullptr) throw LyrAVerror(LYRAV_E_ALREADY_CREATED);
    g_Instance = this;
}

LyrAvEngine::~LyrAvEngine() {
    // The core's bases go with the engine that loaded them.
    if (m_HooksInstalled) {
        // An exception leaving a destructor would terminate the process, so it ends here.
        try {
            Engine_Done();
        } catch (...) {
        }
    }
    freeVendorStrings();
    if (g_Instance == this) g_Instance = nullptr;
    m_State = StateNone;
}

void LyrAvEngine::installBuiltinKey(const char* keyText) {
    if (keyText == nullptr || keyText[0] == '\0') return;
    if (Sign_set_builtin_key(keyText) != SIGN_OK) throw LyrAVerror(LYRAV_E_INVALID_ARGUMENT);
}

// For failures after which the loaded bases no longer count: the state drops to none, even in the
// middle of a scan, and loadBases must succeed before the next one. Bad arguments to the scans are
// thrown directly instead and leave the state alone.
void LyrAvEngine::fail(uint32_t code) {
    m_State = StateNone;
    throw LyrAVerror(code);
}

void LyrAvEngine::loadBases(const char* directory, int value, NamesCallback names, int setVariant) {
    // Checked before anything is freed: the core may be in use right now.
    if (m_State == StateScanning || m_State == StateLoading) throw LyrAVerror(LYRAV_E_BUSY);
    // Thrown before the old bases are touched, like the busy error above, so an engine that was
    // ready stays ready.
    if (directory == nullptr) throw LyrAVerror(LYRAV_E_INVALID_ARGUMENT);
    if (!m_HooksInstalled) {
        installHooks();
        m_HooksInstalled = true;
    } else {
        // On a repeated call, whatever the core holds from the earlier load goes before
        // Engine_Init runs again.
        Engine_Done();
    }
    try {
        loadSet(directory, value, names, setVariant);
    } catch (...) {
        // No half-loaded bases stay behind: scans now raise "not ready".
        m_State = StateNone;
        Engine_Done();
        throw;
    }
}

void LyrAvEngine::loadSet(const char* directory, int value, NamesCallback names, int setVariant) {
    if (!Engine_Init()) fail(LYRAV_E_UNEXPECTED);
    Engine_AddExcludeMask(nullptr);
    // The file names below are relative, so this must precede loadVendorTree and Engine_LoadSet
    // and last until the load ends.
    LoadDirectory inBases(directory);
    m_State = StateLoading;
    m_Info = LyrBasesInfo();
    // Keys come before the set because the core's signature checks are answered from them in
    // onMessage.
    loadVendorTree(kVendorFile);
    g_NamesCallback = names;
    g_NamesValue = value;
    setCallbackNames(names != nullptr ? 1 : 0);
    const char* setFile = setVariant == LYRAV_SET_EXTENDED ? kSetFiles[1]
                          : setVariant == LYRAV_SET_EXTRA  ? kSetFiles[2]
                                                           : kSetFiles[0];
    if (Engine_LoadSet(setFile) == 0) fail(LYRAV_E_UNEXPECTED);
    m_State = StateReady;
}

// Also readable during a load, so events can follow its progress; after a failed load it raises
// "not ready".
const LyrBasesInfo& LyrAvEngine::basesInfo() const {
    if (m_State == StateNone) throw LyrAVerror(LYRAV_E_NOT_READY);
    return m_Info;
}

namespace {
// The monitor device is asked once per process: a forked child asks again.
bool g_deviceProbed = false;
void forgetDeviceProbe() { g_deviceProbed = false; }
}  // namespace

void LyrAvEngine::probeOnce() {
    // The local static registers the fork handler once; handlers cannot be removed and would
    // otherwise pile up with each scan.
    static const int forkHook = ::pthread_atfork(nullptr, nullptr, &forgetDeviceProbe);
    (void)forkHook;
    if (g_deviceProbed) return;
    probeMonitorDevice();
    // Set whatever the answer was: a refusal or an absent device is not asked about again in this
    // process.
    g_deviceProbed = true;
}

template <class Examine>
uint32_t LyrAvEngine::scanObject(EngineObject& object, uint32_t options, ScanResult* result, Examine examine) {
    // Names are collected even when the caller wants none, because mapResultFlags needs their
    // counts.
    ScanResult local;
    if (result == nullptr) result = &local;
    uint32_t flags = 0;
    {
        ScanScope scope(*this, options, result);
        examine();
        lyrio::temp_files_cleanup();
        // Must stay inside the scope: ~ScanScope clears m_Result, and with both name counts at 0 a
        // partial cure would map to cured.
        flags = mapResultFlags(object.resultFlags);
        if (m_Incomplete) flags |= LYRAV_R_IO_ERROR;
    }
    // Reached when examine returns. After an exception the caller's result keeps the names
    // gathered so far but gets no flags.
    result->flags = flags;
    return flags;
}

uint32_t LyrAvEngine::scanFile(const char* path, uint32_t options, ScanResult* result) {
    // This also refuses a scan started from an event of a running one, as the state is then
    // StateScanning.
    if (m_State != StateReady) throw LyrAVerror(LYRAV_E_NOT_READY);
    if (path == nullptr) throw LyrAVerror(LYRAV_E_INVALID_ARGUMENT);
    probeOnce();
    // Opened and checked once, as one descriptor that the engine then reads:
    // a FIFO or device put in the file's place cannot hold the scan. A file
    // the process may not read is refused here rather than reported as an
    // object the engine could not open.
    struct stat info;
    const int fd = openRegularFile(path, O_RDONLY, &info);
    if (fd < 0) {
        const int cause = errno;
        // These three causes are put down to the path itself not naming a regular file, so they
        // count as a bad argument.
        if (cause == EISDIR || cause == EINVAL || cause == ENXIO) throw LyrAVerror(LYRAV_E_INVALID_ARGUMENT);
        throw LyrAVerror(cause == EPERM ? LYRAV_E_PERMISSION : errnoCode(cause));
    }
    OfferedFile offered(path, fd, info);

    EngineObject object;
    // Fields not set below, resultFlags among them, start at zero.
    std::memset(&object, 0, sizeof(object));
    // A path 10 bytes longer than kLongestName is copied from byte 13 on, and the three dots in
    // front bring it to exactly kLongestName.
    const size_t length = std::strlen(path);
    if (length <= kLongestName)
        setObjectName(&object, path);
    else
        setObjectName(&object, std::string(kCutMark) + (path + length - (kLongestName - 3)));
    // The full path goes along because name may hold a shortened one.
    object.realPath = const_cast<char*>(path);
    object.kind = kObjectFile;
    object.options = engineFileOptions(options);
    object.size = static_cast<uint32_t>(info.st_size);
    return scanObject(object, options, result, [&] { Engine_ProcessObject(&object); });
}

uint32_t LyrAvEngine::scanDisk(const char* device, uint32_t options, ScanResult* result) {
    if (m_State != StateReady) throw LyrAVerror(LYRAV_E_NOT_READY);
    if (device == nullptr) throw LyrAVerror(LYRAV_E_INVALID_ARGUMENT);
    struct stat info;
    if (::stat(device, &info) != 0) throw LyrAVerror(errnoCode(errno));
    if (!S_ISBLK(info.st_mode) && !S_ISCHR(info.st_mode)) throw LyrAVerror(LYRAV_E_INVALID_ARGUMENT);
    // Cleared so that a disk_select failure that sets no errno maps to unexpected instead of to a
    // leftover cause.
    errno = 0;
    if (!disk_select(device)) throw LyrAVerror(errnoCode(errno));
    // Sector reads of the engine count a short read as done: a device
    // without a first sector (an empty one) would read as a clean disk.
    if (!firstSectorReadable(device)) throw LyrAVerror(LYRAV_E_SCAN);

    EngineObject object;
    std::memset(&object, 0, sizeof(object));
    setObjectName(&object, std::string("Master boot record of ") + device);
    object.kind = kObjectMasterBoot;
    object.options = engineDiskOptions(options);
    // Both boot areas run in one ScanScope with the same object, so their names land in one result
    // and the flags are read once, after the second pass.
    return scanObject(object, options, result, [&] {
        Engine_ProcessObject(&object);
        setObjectName(&object, std::string("Boot record of ") + device);
        object.kind = kObjectBoot;
        Engine_ProcessObject(&object);
    });
}

// The call at the end needs its leading :: because this method hides the global function of the
// same name.
void LyrAvEngine::setContainerLimits(uint32_t maxDepth, uint64_t minExtractedBytes, uint32_t extractedPerByte) {
    ContainerLimits limits;
    limits.maxDepth = maxDepth;
    limits.minExtracted = minExtractedBytes;
    limits.extractedPerByte = extractedPerByte;
    ::setContainerLimits(limits);
}

int LyrAvEngine::cancel() {
    // Valid while a scan runs, for instance from one of its events; in another state no cancel is
    // set.
    if (m_State != StateScanning) throw LyrAVerror(LYRAV_E_NOT_READY);
    Engine_SetCancel(1);
    return 1;
}

// The counts cover the whole scan so far. Engine flags 0x3 with two infected and two cured names
// give 0xC (infected, cured); with one cured name they give 0x14 (infected, partly cured).
uint32_t LyrAvEngine::mapResultFlags(uint32_t engineFlags) const {
    const size_t cured = m_Result != nullptr ? m_Result->cured.size() : 0;
    const size_t infected = m_Result != nullptr ? m_Result->infected.size() : 0;
    return wrapperResultFlags(engineFlags, cured, infected);
}

// Callable without loadBases, so the hooks are installed here too. A missing file is not a denied
// one and goes on to vendor_keys::load.
void LyrAvEngine::loadVendorTree(const char* path) {
    installHooks();
    // Without its keys the bases they signed would read as forged.
    if (readingDenied(path)) fail(LYRAV_E_PERMISSION);
    vendor_keys::load(path);
}

void LyrAvEngine::freeVendorStrings() {
    vendor_keys::clear();
}

int LyrAvEngine::vendorKeyCount() {
    return vendor_keys::count();
}

// Null data keeps the earlier values. The path is copied into a string, so m_Info does not depend
// on the core's memory.
void LyrAvEngine::copyProgress(const void* data) {
    if (data == nullptr) return;
    const LoadProgress* progress = static_cast<const LoadProgress*>(data);
    m_Info.text = progress->currentPath != nullptr ? progress->currentPath : "";
    m_Info.names = progress->names;
    m_Info.entries = progress->entries;
    m_Info.year = progress->newestYear;
    m_Info.month = progress->newestMonth;
    m_Info.day = progress->newestDay;
}

int LyrAvEngine::onMessage(unsigned int message, void* data) {
    namespace em = engine_message;
    // object and text are two views of the same pointer; a case may follow just the one that fits
    // its message. The value returned is the answer to the core.
    EngineObject* object = static_cast<EngineObject*>(data);
    const char* text = static_cast<const char*>(data);
    int event = -1;
    std::vector<std::string>* list = nullptr;
    const char* name = nullptr;

    switch (message) {
    case em::kYield:
    case em::kStepDone:
        onYield();
        return 0;
    case em::kCureDecision:
        if (object == nullptr) return 0;
        return onCureRequest(object->name, composed(object->virusName).c_str());
    case em::kLoadProgress: {
        copyProgress(data);
        // Missing data or a size of 0 reports 100 and avoids a division by zero. The product is
        // widened first: 50,000,000 * 100 would not fit in 32 bits.
        uint32_t percent = 100;
        if (data != nullptr) {
            const LoadProgress* progress = static_cast<const LoadProgress*>(data);
            if (progress->currentSize != 0)
                percent = static_cast<uint32_t>(uint64_t(progress->currentDone) * 100 / progress->currentSize);
        }
        onLoadProgress(percent);
        return 0;
    }
    case em::kCureFailedAsk:
        if (object == nullptr) return 0;
        return onDeleteRequest(object->name, composed(object->virusName).c_str());
    case em::kExamine:
        // m_ObjectName turns a null text into an empty one, while the event receives the null
        // itself.
        m_ObjectName = text != nullptr ? text : "";
        onObjectEvent(LYRAV_EV_OBJECT, text);
        return 0;
    case em::kNameLoaded:
        if (g_NamesCallback != nullptr) g_NamesCallback(composed(text).c_str(), g_NamesValue);
        return 0;
    case em::kBaseHeaderRead:
        copyProgress(data);
        onBaseHeader();
        return 0;
    case em::kObjectDone:
        if (object != nullptr) onObjectDone(object->name, static_cast<int>(mapResultFlags(object->resultFlags)));
        return 0;
    case em::kInfected:
        event = LYRAV_EV_INFECTED;
        break;
    case em::kCured:
        event = LYRAV_EV_CURED;
        break;
    case em::kWarning:
        event = LYRAV_EV_WARNING;
        break;
    case em::kSuspicious:
        event = LYRAV_EV_SUSPICIOUS;
        break;
    case em::kPacker:
        event = LYRAV_EV_PACKED;
        break;
    case em::kArchive:
        event = LYRAV_EV_ARCHIVE;
        break;
    case em::kDeleted:
        event = LYRAV_EV_DELETED;
        break;
    case em::kContainerIncomplete:
        // scanObject adds LYRAV_R_IO_ERROR for this at the end, whatever the object's own flags
        // say.
        m_Incomplete = true;
        event = LYRAV_EV_INCOMPLETE;
        break;
    case em::kCureFailed:
        event = LYRAV_EV_CURE_FAILED;
        break;
    case em::kObjectStart:
        if (object != nullptr) m_ObjectName = object->name;
        onObjectBegin();
        return 0;
    case em::kCannotOpen:
        // fail does not return, so this case and the failing ones after it need no break.
        fail(LYRAV_E_FILE_NOT_FOUND);
    case em::kMalformedBase:
        fail(LYRAV_E_BAD_FORMAT);
    case em::kEntryPointMissing:
    case em::kModuleNotLinked:
    case em::kSymbolReplaced:
    case em::kSymbolUnresolved:
    case em::kRelocationUnsupported:
        fail(LYRAV_E_CORRUPTED_BASE);
    case em::kCheckSignature:
        if (text == nullptr) return SIGN_BAD_ARGUMENTS;
        return vendor_keys::checkFile(text);
    case em::kBaseSignatureBad:
    case em::kSetSignatureBad:
        // A set file is trusted like a base: a forged one could drop the
        // bases that find what it wants to hide.
        fail(LYRAV_E_INTEGRITY);
    case em::kBaseOpenFailed:
    case em::kSetOpenFailed: {
        // The event is asked first, and a nonzero answer goes to the core unchanged. With 0, a
        // file that is there but may not be read ends the load with a permission error.
        const int again = onBaseFileOpen(text);
        if (again == 0 && text != nullptr && readingDenied(text)) fail(LYRAV_E_PERMISSION);
        return again;
    }
    default:
        return 0;
    }

    // The object events.
    if (object == nullptr) return 0;
    // Events without a list of their own, such as packed or deleted, still reach onObjectEvent
    // below.
    if (ScanResult* result = m_Result) {
        switch (event) {
        case LYRAV_EV_INFECTED: list = &result->infected; break;
        case LYRAV_EV_CURED: list = &result->cured; break;
        case LYRAV_EV_WARNING: list = &result->warnings; break;
        case LYRAV_EV_SUSPICIOUS: list = &result->suspicious; break;
        default: break;
        }
    }
    name = event == LYRAV_EV_WARNING      ? object->warningName
           : event == LYRAV_EV_SUSPICIOUS ? object->suspicionName
                                          : object->virusName;
    const std::string full = composed(name);
    if (list != nullptr) list->push_back(full);
    // A cure reported and then undone (the cured copy of a packed file could
    // not replace it) is no cure: its name leaves the cured list.
    if (event == LYRAV_EV_CURE_FAILED && m_Result != nullptr) {
        std::vector<std::string>& cured = m_Result->cured;
        // Searched from the back so that the latest cure is taken: with A, B, A listed, a failed
        // cure of A leaves A, B. next(it).base() is the forward iterator to the element that it
        // refers to.
        for (auto it = cured.rbegin(); it != cured.rend(); ++it) {
            if (*it == full) {
                cured.erase(std::next(it).base());
                break;
            }
        }
    }
    onObjectEvent(event, full.c_str());
    // Cured, packed, archive and deleted let the scan go on. The event has been delivered by now,
    // so the subclass sees the find that stops the scan.
    const bool stops = event == LYRAV_EV_INFECTED || event == LYRAV_EV_CURE_FAILED || event == LYRAV_EV_WARNING ||
                       event == LYRAV_EV_SUSPICIOUS || event == LYRAV_EV_INCOMPLETE;
    if (stops && (m_ScanOptions & LYRAV_STOP_AT_FIRST)) Engine_SetCancel(1);
    return 0;
}

int engineMessageCallback(unsigned int message, void* data) {
    // This exception, like one thrown by an event, has to pass through the core to reach the
    // caller.
    if (g_Instance == nullptr) throw LyrAVerror(LYRAV_E_NOT_READY);
    return g_Instance->onMessage(message, data);
}

int probeMonitorDevice() {
    const int fd = ::open(LyrSystem::systemPath(LyrSystem::MONITOR_DEVICE).c_str(), O_RDONLY | O_CLOEXEC);
    // A denied open counts as refused, the same as a failed request below; other open errors count
    // as no device.
    if (fd < 0) return errno == EACCES ? 1 : 2;
    const int answer = ::ioctl(fd, 0x4B10);
    ::close(fd);
    return answer != 0 ? 1 : 0;
}

uint32_t engineVersion() {
    return 0x30000;
}
