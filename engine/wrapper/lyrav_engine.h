// LyrAvEngine: the scan engine as one object per process. It loads a base
// set from a bases directory, scans one file or the boot areas of one disk
// at a time, turns the engine core's numbered messages into virtual events,
// collects the reported names into the caller's ScanResult and reports every
// failure as a LyrAVerror.
//
// Subclasses override the events; an exception thrown from an event reaches
// the caller of loadBases, scanFile or scanDisk unchanged.
#ifndef LYR_WRAPPER_LYRAV_ENGINE_H
#define LYR_WRAPPER_LYRAV_ENGINE_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "wrapper/lyrav_error.h"
#include "wrapper/scan_options.h"
#include "wrapper/scan_result.h"

struct EngineObject;

struct LyrBasesInfo {
    std::string text;  // the base file most recently reported
    uint32_t names = 0;
    uint32_t entries = 0;
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
};

// Set variants of loadBases.
enum LyrBaseSet {
    LYRAV_SET_MAIN = 0,      // "oxr.set"
    LYRAV_SET_EXTENDED = 1,  // "oxr_ext.set"
    LYRAV_SET_EXTRA = 2,     // "oxr_x.set"
};

class LyrAvEngine {
public:
    enum State { StateNone = 0, StateLoading = 1, StateReady = 2, StateScanning = 3 };

    using NamesCallback = void (*)(const char* name, int value);

    // Raises 0x80000008 when an instance already exists in the process.
    LyrAvEngine();
    virtual ~LyrAvEngine();
    LyrAvEngine(const LyrAvEngine&) = delete;
    LyrAvEngine& operator=(const LyrAvEngine&) = delete;

    // Makes keyText (the text or binary form of a public key) the key that
    // the signature checks trust as built in; null or empty keeps the
    // current one. A key that does not load raises 0x80000007. Process-wide.
    static void installBuiltinKey(const char* keyText);

    // Loads the base set of the bases directory. Any failure leaves the
    // wrapper without bases (state 0) and the working directory unchanged.
    void loadBases(const char* directory, int value = 0, NamesCallback names = nullptr,
                   int setVariant = LYRAV_SET_MAIN);
    const LyrBasesInfo& basesInfo() const;

    // An object the engine could not examine in full (an archive it could
    // not walk to its end, containers nested deeper or producing more than
    // the limits allow: message 521) is reported with LYRAV_R_IO_ERROR, never
    // as clean. An archive entry announced but not taken out is finished
    // with 0x100 (protected or not extractable) in its own onObjectDone.
    uint32_t scanFile(const char* path, uint32_t options, ScanResult* result = nullptr);
    // A device whose first sector cannot be read raises 0x8000000F.
    uint32_t scanDisk(const char* device, uint32_t options, ScanResult* result = nullptr);
    int cancel();

    // How deeply containers may nest within one scanned object, and how many
    // bytes their contents may come to: extractedPerByte times the object's
    // size, at least minExtractedBytes (defaults: 32 levels, 100 times, 256
    // MiB). Process-wide; takes effect with the next object.
    static void setContainerLimits(uint32_t maxDepth, uint64_t minExtractedBytes, uint32_t extractedPerByte);

    uint32_t mapResultFlags(uint32_t engineFlags) const;

    void loadVendorTree(const char* path);
    static void freeVendorStrings();
    // The extra keys of the vendor file, as loaded.
    static int vendorKeyCount();

    int state() const { return m_State; }
    const std::string& objectName() const { return m_ObjectName; }

    // The engine core's messages, dispatched to the events below.
    virtual int onMessage(unsigned int message, void* data);

protected:
    virtual void onYield() {}
    virtual void onBaseHeader() {}
    virtual void onLoadProgress(uint32_t /*percent*/) {}
    virtual int onBaseFileOpen(const char* /*path*/) { return 0; }
    virtual void onObjectBegin() {}
    virtual void onObjectDone(const char* /*name*/, int /*flags*/) {}
    virtual void onObjectEvent(int /*code*/, const char* /*text*/) {}
    virtual int onDeleteRequest(const char* /*objectName*/, const char* /*virusName*/) { return 0; }
    virtual int onCureRequest(const char* /*objectName*/, const char* /*virusName*/) { return 0; }

private:
    class ScanScope;
    void copyProgress(const void* progress);
    [[noreturn]] void fail(uint32_t code);
    void loadSet(const char* directory, int value, NamesCallback names, int setVariant);
    void probeOnce();
    // Runs examine (which hands the object to the engine) as one scan and
    // gives the result flags of the object as it ends.
    template <class Examine>
    uint32_t scanObject(EngineObject& object, uint32_t options, ScanResult* result, Examine examine);

    int32_t m_State = StateNone;
    LyrBasesInfo m_Info;
    std::string m_ObjectName;
    ScanResult* m_Result = nullptr;
    uint32_t m_ScanOptions = 0;
    bool m_Incomplete = false;  // the scan in progress left something unexamined
    bool m_HooksInstalled = false;
};

// Event codes of LyrAvEngine::onObjectEvent.
enum LyrObjectEvent {
    LYRAV_EV_OBJECT = 0,
    LYRAV_EV_INFECTED = 1,
    LYRAV_EV_CURED = 2,
    LYRAV_EV_CURE_FAILED = 3,
    LYRAV_EV_WARNING = 4,
    LYRAV_EV_SUSPICIOUS = 5,
    LYRAV_EV_PACKED = 6,
    LYRAV_EV_ARCHIVE = 7,
    LYRAV_EV_DELETED = 8,
    LYRAV_EV_INCOMPLETE = 9,
};

// The engine core's message sink: forwards to the instance; raises
// 0x80000009 when there is none.
int engineMessageCallback(unsigned int message, void* data);

// Opens "/dev/lyrmonitor" and issues request 0x4B10: 0 done, 1 refused, 2 no
// device.
int probeMonitorDevice();

uint32_t engineVersion();

#endif
