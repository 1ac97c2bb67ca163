/*
 * Turns the engine's callbacks into the driver's verdict, counters and notifications. For a
 * detection, onObjectEvent records the object with its name and announces it, and onObjectDone
 * later stores the final flags under the same object name. Both write straight into the owning
 * driver's private state, so the driver must outlive this object. During the work, onYield passes
 * on a stop request and onCureRequest decides whether a file may be changed.
 */
#include "lyrscanner/driver/scanner_engine.h"

#include "lyrscanner/driver/lyr_scanner.h"

namespace {

// onObjectDone stores these in the object's entry and does not announce them by themselves, unlike
// the flags below.
constexpr int VERDICT_FLAGS = 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80;
constexpr int REPORTED_FLAGS = 0x100 | 0x200 | 0x400 | 0x800 | 0x1000;

struct EventRow {
    int flag;
    int32_t ScanStatistics::*counter;
};

// Events 1 to 5: detection, cured, cure failed, warning, suspicious.
const EventRow VERDICT_EVENTS[] = {
    {0x4, &ScanStatistics::infected}, {0x8, &ScanStatistics::cured},     {0x20, &ScanStatistics::cureFailed},
    {0x40, &ScanStatistics::warnings}, {0x80, &ScanStatistics::suspicious},
};

}  // namespace

ScannerAvEngine::ScannerAvEngine(LyrScanner* owner) : scanner(owner) {}

ScannerAvEngine::~ScannerAvEngine() = default;

void ScannerAvEngine::setBackupFolder() { backupActions.backupFolder = scanner->settings->backupFolder; }

// objectKind gathers bits, so an archive that also holds packed data (2, 4 and 8 together) is
// reported as an archive. displayKind counts only when neither container bit is set.
int ScannerAvEngine::reportingKind() const {
    if ((scanner->objectKind & KIND_ARCHIVE) != 0) return KIND_ARCHIVE;
    if ((scanner->objectKind & KIND_PACKED) != 0) return KIND_PACKED;
    return static_cast<int>(scanner->displayKind);
}

// The pointer leads into the verdict's list and is no longer valid once an entry is added or
// erased.
ObjectVerdict* ScannerAvEngine::findObject(const std::string& name) {
    for (ObjectVerdict& object : scanner->verdict.objects)
        if (object.name == name) return &object;
    return nullptr;
}

void ScannerAvEngine::onYield() {
    // After a stop request the engine is cancelled and the front end gets no further beat.
    if (scanStopRequested) {
        cancel();
        return;
    }
    scanner->onBeat();
}

void ScannerAvEngine::onObjectEvent(int event, const char* text) {
    const std::string detail = text != nullptr ? text : "";
    if (event == LYRAV_EV_OBJECT) {
        scanner->displayKind = KIND_PLAIN;
        return;
    }
    if (event >= LYRAV_EV_INFECTED && event <= LYRAV_EV_SUSPICIOUS) {
        // The event number selects the row: event 3 takes the third one, 0x20 with cureFailed.
        // Rows must stay in event order, and a new event in this range needs its own row.
        const EventRow& row = VERDICT_EVENTS[event - LYRAV_EV_INFECTED];
        ++(scanner->m_Statistics.*row.counter);
        ObjectVerdict* object = findObject(objectName());
        if (object == nullptr) {
            scanner->verdict.objects.push_back(ObjectVerdict{objectName(), std::string(), row.flag});
            object = &scanner->verdict.objects.back();
        }
        // A later event for the same object replaces the detection but leaves the flags alone;
        // onObjectDone sets the final ones.
        object->detection = detail;
        std::string name = object->name;
        scanner->onProgress(name.c_str(), reportingKind(), detail.c_str(), row.flag);
        return;
    }
    if (event == LYRAV_EV_PACKED || event == LYRAV_EV_ARCHIVE) {
        bool archive = event == LYRAV_EV_ARCHIVE;
        uint32_t kind = archive ? KIND_ARCHIVE : KIND_PACKED;
        // The first format found names the container; nested ones do not replace it.
        if (scanner->containerType.empty()) scanner->containerType = detail;
        scanner->objectKind |= kind;
        ++(archive ? scanner->m_Statistics.archives : scanner->m_Statistics.packed);
        scanner->displayKind = kind;
        scanner->onScanObject(objectName().c_str(), static_cast<int>(kind), detail.c_str());
    }
}

void ScannerAvEngine::onObjectDone(const char* rawName, int flags) {
    const std::string name = rawName != nullptr ? rawName : "";
    if (name == scanner->currentPath && flags == 0) return;
    ObjectVerdict* object = findObject(name);
    if (object == nullptr && flags != 0) {
        scanner->verdict.objects.push_back(ObjectVerdict{name, std::string(), flags});
        object = &scanner->verdict.objects.back();
    }
    if ((flags & VERDICT_FLAGS) != 0 && object != nullptr) {
        // A verdict is kept only if an event gave it a detection name. Otherwise the entry is
        // removed, even one added just above, and the counters below are not touched.
        if (object->detection.empty()) {
            scanner->verdict.objects.erase(scanner->verdict.objects.begin() + (object - scanner->verdict.objects.data()));
            return;
        }
        object->flags = flags;
    }
    if ((flags & 0x100) != 0) {
        scanner->entryProtected = true;
        ++scanner->m_Statistics.protectedCount;
    }
    if ((flags & 0x800) != 0) ++scanner->m_Statistics.errors;
    if ((flags & 0x200) != 0) {
        scanner->entryCorrupted = true;
        ++scanner->m_Statistics.corrupted;
    }
    // 0x4 alone is not repeated here, since its event has announced it; 0x204 is passed on because
    // of 0x200. Clean inner objects are reported too.
    if (flags == 0 || (flags & REPORTED_FLAGS) != 0) scanner->onProgress(name.c_str(), reportingKind(), "", flags);
}

// Returns 1 to allow the cure and 0 to refuse it. A device is allowed without backup or question.
int ScannerAvEngine::onCureRequest(const char*, const char*) {
    if ((scanner->settings->scanFlags & LYRAV_CURE) == 0) return 0;
    if (scanner->objectKind == KIND_DEVICE) return 1;
    if (!scanner->settings->backupFolder.empty()) {
        try {
            // Copies the whole current file, not the inner object. If that fails the cure is
            // refused, so the file is not changed without a copy.
            backupActions.backup(scanner->currentPath);
        } catch (const LyrActions::Error&) {
            scanner->backupFailed = true;
            return 0;
        }
    }
    return scanner->askCure() ? 1 : 0;
}
