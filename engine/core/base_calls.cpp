/*
 * Serves base code's requests for file, sector, saved-state, DOS memory and host-message work
 * through the engine object it is handed. The file calls pick a slot of the work area and share
 * the same read, write and seek helpers, which answer counts or positions. Where a body messages
 * the host it runs under guardBaseCallable: a thrown exception is held, a neutral value goes back,
 * and the cancel hook sets bdata->cancel. _Rotate answers 1 while an exception is held or the work
 * is cancelled, which tells base code to stop. installBaseCalls connects both the functions and
 * the hook.
 */
#include "core/base_calls.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/base_boundary.h"
#include "core/base_functions.h"
#include "core/base_printf.h"
#include "core/base_state_file.h"
#include "core/base_work.h"
#include "core/calc_sum.h"
#include "core/engine_messages.h"
#include "core/name_masks.h"
#include "core/record_fields.h"
#include "core/sector_images.h"
#include "core/signature_match.h"
#include "io/disk.h"
#include "io/dos_memory.h"
#include "io/filecache.h"
#include "io/lyrio.h"

namespace {

namespace msg = engine_message;

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kWriteCountLimit = 0xA00000;
constexpr uint32_t kCopyChunk = 4096;
constexpr uint32_t kDosImageEnd = 0x10FFFF;
constexpr uint32_t kDosZeroLimit = 0x110000;
constexpr uint8_t kMbrImageKind = 16;
constexpr int kSkipAnswer = 17;

uint32_t g_writeCount = 0;
// Falls by one with each SavePages call and is not restarted per object, so the values shown to
// the host run -1, -2, -3.
int32_t g_savePagesCounter = -1;
NextVolumeHandler g_nextVolume = nullptr;

WorkArea* area(CBaseWork* work) {
    return work != nullptr ? work->workArea : nullptr;
}

// The work area's file slots.
CachedFile* WorkArea::*const kObjectFileSlot = &WorkArea::objectFile;
CachedFile* WorkArea::*const kPFileSlot = &WorkArea::pFile;
CachedFile* WorkArea::*const kVFileSlot = &WorkArea::vFile;

// A null work or work area gives a null file; callers put the result through cachedFileOpen before
// using it.
CachedFile* fileAt(CBaseWork* work, CachedFile* WorkArea::*slot) {
    WorkArea* a = area(work);
    return a != nullptr ? a->*slot : nullptr;
}

// The flag is ORed in, so earlier results stay. Without a work area nothing is recorded and only
// the caller's return value tells of the failure.
void flagObject(CBaseWork* work, uint32_t flag) {
    if (WorkArea* a = area(work)) a->rFlags |= flag;
}

EngineObject* currentObject(CBaseWork* work) {
    WorkArea* a = area(work);
    return a != nullptr ? a->object : nullptr;
}

const char* tempDirectory(CBaseWork* work) {
    return work != nullptr && work->data != nullptr ? work->data->tempDir : "";
}

bool cancelled(CBaseWork* work) {
    return work != nullptr && work->data != nullptr && work->data->cancel != 0;
}

// Whether an archive entry's name passes the core's masks: excluded with
// option 0x10 when it matches an exclusion mask; in mode 3 admitted only when
// it matches an inclusion mask.
bool entryNameAllowed(CBaseWork* work, const char* name) {
    // Without an object options is 0 and both tests below are passed over, so work is dereferenced
    // only after currentObject has found it non-null.
    EngineObject* object = currentObject(work);
    const uint32_t options = object != nullptr ? object->options : 0;
    const char* objectName = object != nullptr ? object->name : "";
    // Exclusion is tested first: with options 0x13 both lists apply, and a name that matches both
    // is refused.
    if ((options & 0x10) && matchesMaskList(objectName, name, work->excludeMasks)) return false;
    if ((options & 0xF) == 3) return matchesMaskList(objectName, name, work->includeMasks) != 0;
    return true;
}

void cancelOnHeldException() {
    if (bdata != nullptr) bdata->cancel = 1;
}

// A failed read shows only as a count of 0 or a short count; no result flag is set here, unlike in
// writeTo.
uint32_t readFrom(CachedFile* file, void* buffer, uint32_t count) {
    uint32_t got = 0;
    if (cachedFileOpen(file) && buffer != nullptr) CachedFile::read(file, buffer, count, &got);
    return got;
}

uint32_t writeTo(CBaseWork* work, CachedFile* file, const void* data, uint32_t count) {
    // Counted before the checks, so a refused write adds to the total too.
    writeCountCheck(count);
    uint32_t written = 0;
    // Null data is accepted only with a count of 0.
    if (!cachedFileOpen(file) || (data == nullptr && count > 0) ||
        !CachedFile::write(file, data, count, &written))
        flagObject(work, kFlagIoFailure);
    return written;
}

uint32_t seekIn(CachedFile* file, int32_t offset, int32_t origin) {
    // A negative origin is refused because the cast below would turn it into a large unsigned
    // value. A failed seek answers 0, the same as a move to the start of the file.
    if (!cachedFileOpen(file) || origin < 0) return 0;
    uint32_t position = CachedFile::seek(file, offset, nullptr, static_cast<uint32_t>(origin));
    return position == lyrio::SEEK_FAILED ? 0 : position;
}

// Sector calls begin with a moment for the host.
void sectorYield(CBaseWork* work) {
    engineMessageCallback(msg::kYield, currentObject(work));
}

void zeroSectors(void* buffer, uint64_t count) {
    // The product is taken in 64 bits, so a 32-bit sector count cannot wrap it. Where size_t has
    // 32 bits, 4194303 sectors are still cleared, while 4194304 sectors (2 GiB) exceed the bound
    // and leave the buffer untouched.
    const uint64_t bytes = count * kSectorSize;
    if (buffer != nullptr && bytes <= SIZE_MAX / 2) std::memset(buffer, 0, static_cast<size_t>(bytes));
}

}  // namespace

int basePrintf(const char* format, ...) {
    // Formatted here, sent through the engine's Printf; only the sending
    // can raise the host's exception.
    char text[kPrintfBufferSize];
    text[0] = '\0';
    int length = 0;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        // vsnprintf answers the length the whole text would have, so length can exceed what fits
        // in the buffer. It is also the fallback if sending throws.
        length = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    if (length < 0) text[0] = '\0';
    return guardBaseCallable(length, [&] {
        // Sent as an argument of "%s", so percent signs in the finished text are not taken as
        // conversions a second time.
        const int sent = Printf("%s", text);
        return length < 0 ? length : sent;
    });
}

uint32_t _Read(CBaseWork* work, void* buffer, uint32_t count) {
    return readFrom(fileAt(work, kObjectFileSlot), buffer, count);
}

uint32_t _Write(CBaseWork* work, const void* data, uint32_t count) {
    return writeTo(work, fileAt(work, kObjectFileSlot), data, count);
}

uint32_t _Seek(CBaseWork* work, int32_t offset) {
    return seekIn(fileAt(work, kObjectFileSlot), offset, lyrio::ORIGIN_BEGIN);
}

uint32_t _LSeek(CBaseWork* work, int32_t offset, int32_t origin) {
    return seekIn(fileAt(work, kObjectFileSlot), offset, origin);
}

int32_t _ChSize(CBaseWork* work, uint32_t size) {
    // The offset of a seek is signed, so sizes from 0x80000000 up would turn negative and are
    // refused. The && chain lets setEnd run only once the position is exactly size; afterwards the
    // file stands at its new end.
    CachedFile* file = fileAt(work, kObjectFileSlot);
    // A size the file cannot move to leaves the file as it is: cutting at
    // the old position would lose data.
    int ok = cachedFileOpen(file) && size <= 0x7FFFFFFFu &&
             CachedFile::seek(file, static_cast<int32_t>(size), nullptr, lyrio::ORIGIN_BEGIN) == size &&
             CachedFile::setEnd(file);
    if (!ok) flagObject(work, kFlagIoFailure);
    return ok;
}

int32_t _Copy_P_File(CBaseWork* work) {
    // The answer is the reverse of the sector calls: 0 is success and 1 failure, so the fallback
    // must be 1 for an exception to count as a failed copy.
    return guardBaseCallable(int32_t(1), [&]() -> int32_t {
        if (copyCachedFile(fileAt(work, kObjectFileSlot), fileAt(work, kPFileSlot), work) < 0) {
            flagObject(work, kFlagIoFailure);
            return 1;
        }
        return 0;
    });
}

uint32_t _P_Read(CBaseWork* work, void* buffer, uint16_t count) {
    return readFrom(fileAt(work, kPFileSlot), buffer, count);
}

uint32_t _P_Seek(CBaseWork* work, int32_t offset, int32_t origin) {
    return seekIn(fileAt(work, kPFileSlot), offset, origin);
}

uint32_t _V_Read(CBaseWork* work, void* buffer, uint16_t count) {
    return readFrom(fileAt(work, kVFileSlot), buffer, count);
}

// A failed write here sets the same result flag as one to the object's own file.
uint32_t _V_Write(CBaseWork* work, const void* data, uint16_t count) {
    return writeTo(work, fileAt(work, kVFileSlot), data, count);
}

uint32_t _V_Seek(CBaseWork* work, int32_t offset, int32_t origin) {
    return seekIn(fileAt(work, kVFileSlot), offset, origin);
}

int32_t _Read13(CBaseWork* work, uint8_t drive, uint16_t cx, uint8_t head, uint8_t count, void* buffer) {
    return guardBaseCallable(int32_t(0), [&]() -> int32_t {
        sectorYield(work);
        if (buffer != nullptr && disk_read_chs(drive, cx, head, count, buffer)) return 1;
        // Base code gets zeros in place of stale buffer contents when the read fails. The object
        // is flagged only for cx 1 with head 0, which in BIOS packing is cylinder 0, sector 1, the
        // first sector of the disk.
        zeroSectors(buffer, count);
        if (cx == 1 && head == 0) flagObject(work, kFlagIoFailure);
        return 0;
    });
}

int32_t _Write13(CBaseWork* work, uint8_t drive, uint16_t cx, uint8_t head, uint8_t count, const void* buffer) {
    return guardBaseCallable(int32_t(0), [&]() -> int32_t {
        sectorYield(work);
        if (buffer != nullptr && disk_write_chs(drive, cx, head, count, buffer)) return 1;
        // Unlike a failed read, a failed write flags the object whichever sector it was for.
        flagObject(work, kFlagIoFailure);
        return 0;
    });
}

int32_t _Read25(CBaseWork* work, uint8_t drive, uint32_t first, uint32_t count, void* buffer) {
    return guardBaseCallable(int32_t(0), [&]() -> int32_t {
        sectorYield(work);
        // The disk call takes an int, so a count above INT32_MAX is handled as a failed read, not
        // cast to a negative number.
        if (buffer != nullptr && count <= INT32_MAX && disk_read_abs(drive, first, static_cast<int>(count), buffer))
            return 1;
        zeroSectors(buffer, count);
        if (first == 0) flagObject(work, kFlagIoFailure);
        return 0;
    });
}

int32_t _Write26(CBaseWork* work, uint8_t drive, uint32_t first, uint32_t count, const void* buffer) {
    return guardBaseCallable(int32_t(0), [&]() -> int32_t {
        sectorYield(work);
        if (buffer != nullptr && count <= INT32_MAX && disk_write_abs(drive, first, static_cast<int>(count), buffer))
            return 1;
        flagObject(work, kFlagIoFailure);
        return 0;
    });
}

uint32_t _S_Save(CBaseWork* work, const void* data, uint32_t length) {
    WorkArea* a = area(work);
    if (a == nullptr) return 0;
    // The slot and the flags go by address, so the helper can change both in the work area.
    return saveStateRecord(&a->sFile, tempDirectory(work), data, length, &a->rFlags);
}

// No length is passed, so the caller's buffer must have room for the record that was saved.
uint32_t _S_Load(CBaseWork* work, void* buffer) {
    WorkArea* a = area(work);
    if (a == nullptr || buffer == nullptr) return 0;
    return loadStateRecord(a->sFile, buffer);
}

int32_t _DoJump(CBaseWork* work, void* code) {
    return guardBaseCallable(int32_t(0), [&] { return static_cast<int32_t>(jumpCheck(work, code)); });
}

uint16_t _Rotate(CBaseWork* work, uint8_t more) {
    return guardBaseCallable(uint16_t(1), [&]() -> uint16_t {
        // While an exception is held the host is not messaged again. Its answer is ignored in any
        // case: the result comes from the cancel flag and the held exception. The fallback is 1,
        // so a throw from this very message also reads as stop.
        if (!base_boundary::exceptionHeld())
            engineMessageCallback(more != 0 ? msg::kYield : msg::kStepDone, currentObject(work));
        return cancelled(work) || base_boundary::exceptionHeld() ? 1 : 0;
    });
}

int32_t _Yield() {
    return guardBaseCallable(int32_t(0), [] { return engineMessageCallback(msg::kYield, nullptr); });
}

int32_t _NextVolume(CBaseWork* work) {
    return guardBaseCallable(int32_t(0), [&] { return g_nextVolume != nullptr ? g_nextVolume(work) : 0; });
}

void setNextVolumeHandler(NextVolumeHandler handler) {
    g_nextVolume = handler;
}

int32_t _CheckExt(CBaseWork* work) {
    // The answer is 1 to process the entry and 0 to pass it over. The steps run in order, and the
    // first refusal ends them; an exception of the host also gives 0.
    return guardBaseCallable(int32_t(0), [&]() -> int32_t {
        WorkArea* a = area(work);
        if (a == nullptr) return 0;
        // The entry name; its character-set code follows its terminator and
        // changes nothing here.
        char* name = a->zipName;
        // Ends the name within its field: if no terminator is found in time, the last byte is
        // overwritten; otherwise a zero replaces a zero.
        name[strnlen(name, sizeof a->zipName - 1)] = '\0';
        lyrio::identity(name);
        if (engineMessageCallback(msg::kExtract, a) != 0) return 0;
        EngineObject* object = a->object;
        if (object != nullptr) {
            // The object's virusName is lent to carry the entry name during this message. It is
            // put back on the throwing path too, or the object would keep pointing into the work
            // area.
            char* saved = object->virusName;
            object->virusName = name;
            int answer = 0;
            try {
                answer = engineMessageCallback(msg::kEntryNameCheck, object);
            } catch (...) {
                object->virusName = saved;
                throw;
            }
            object->virusName = saved;
            if (answer != 0) return 0;
        }
        // Changed only after the two messages above, and in the work area itself. The masks then
        // see just the last part: DIR\A.EXE becomes DIR/A.EXE and is matched as A.EXE.
        for (char* c = name; *c != '\0'; ++c)
            if (*c == '\\') *c = '/';
        const char* slash = std::strrchr(name, '/');
        if (!entryNameAllowed(work, slash != nullptr ? slash + 1 : name)) return 0;
        const char* objectName = object != nullptr ? object->name : "";
        std::string full;
        try {
            full = std::string(objectName) + "/" + name;
        } catch (const std::bad_alloc&) {
            // Caught here so that it does not reach the guard, which would hold it and cancel the
            // object; the entry is processed without asking the host.
            return 1;
        }
        // Only the answer 17 refuses the entry, whereas any nonzero answer to the two earlier
        // messages does. The string lives just for the call.
        return engineMessageCallback(msg::kExamine, full.data()) == kSkipAnswer ? 0 : 1;
    });
}

int32_t SavePages(CBaseWork* work) {
    return guardBaseCallable(int32_t(0), [&]() -> int32_t {
        EngineObject* object = currentObject(work);
        const int32_t shown = g_savePagesCounter--;
        int32_t saved = 0;
        // entryIndex is lent to carry the counter to the host and restored whether the message
        // returns or throws.
        if (object != nullptr) {
            saved = object->entryIndex;
            object->entryIndex = shown;
        }
        int answer = 0;
        try {
            answer = engineMessageCallback(msg::kSavePages, &OXR_PagePtr);
        } catch (...) {
            if (object != nullptr) object->entryIndex = saved;
            throw;
        }
        if (object != nullptr) object->entryIndex = saved;
        return answer;
    });
}

const uint8_t* Get_Sector_Image(uint8_t kind) {
    return guardBaseCallable(static_cast<const uint8_t*>(nullptr), [&]() -> const uint8_t* {
        // The kind travels as the pointer value itself, not as an address to read from.
        int answer = engineMessageCallback(msg::kSectorImage, reinterpret_cast<void*>(static_cast<uintptr_t>(kind)));
        // A nonzero answer is taken as a 32-bit address. The step through uint32_t prevents sign
        // extension: -4096 becomes 0xFFFFF000 on a 64-bit platform as well.
        if (answer != 0) return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(answer)));
        return kind == kMbrImageKind ? ImgMBR95.data() : ImgBoot95.data();
    });
}

int dosImageRead(uint32_t address, uint32_t length, void* destination) {
    if (destination == nullptr) return 0;
    const uint8_t* image = bdata != nullptr ? static_cast<const uint8_t*>(bdata->memoryImage) : nullptr;
    // Added in 64 bits, so a large length cannot wrap past the bound. From 0x10FFF0, 15 bytes end
    // at 0x10FFFF and come from the image; 16 bytes do not fit and are answered with zeros.
    const uint64_t end = static_cast<uint64_t>(address) + length;
    if (image != nullptr && end <= kDosImageEnd) {
        std::memcpy(destination, image + address, length);
        return 1;
    }
    // Only the start address is tested, so the whole length is zeroed even when it runs past the
    // limit.
    if (address <= kDosZeroLimit) {
        std::memset(destination, 0, length);
        return 1;
    }
    return dos_read_memory(address, length, destination);
}

uint32_t Peek(uint16_t segment, uint16_t offset) {
    // FFFF:0010 gives 0x100000, with no wrap to 0. The highest result is 0x10FFEF, so a Peek is
    // answered from the image or with zeros and does not reach dos_read_memory.
    const uint32_t linear = static_cast<uint32_t>(segment) * 16 + offset;
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (dosImageRead(linear, sizeof bytes, bytes) == 0) return 0;
    return readU32(bytes);
}

int32_t Poke(uint16_t segment, uint16_t offset, uint32_t value, uint8_t count) {
    const uint32_t linear = static_cast<uint32_t>(segment) * 16 + offset;
    uint8_t bytes[4];
    writeU32(bytes, value);
    if (count > sizeof bytes) count = sizeof bytes;  // the value has no more bytes
    uint8_t* image = bdata != nullptr ? static_cast<uint8_t*>(bdata->memoryImage) : nullptr;
    // The image and the platform both get the bytes, so a later Peek sees the value when there is
    // an image. The answer is the platform's alone.
    if (image != nullptr && linear + 4 <= kDosImageEnd) std::memcpy(image + linear, bytes, count);
    return dos_write_memory(linear, count, bytes);
}

int writeCountCheck(uint32_t count) {
    g_writeCount += count;
    // Exactly 0xA00000 bytes (10485760) do not trigger the query; one more does. The count then
    // restarts at 0 without carrying the excess, so engineWriteCount tells the bytes since the
    // last restart, not a grand total.
    if (g_writeCount > kWriteCountLimit) {
        uint32_t perCluster = 0, perSector = 0, free = 0, total = 0;
        disk_free_clusters(bdata != nullptr ? bdata->tempDir : "", &perCluster, &perSector, &free, &total);
        g_writeCount = 0;
    }
    return 1;
}

uint32_t engineWriteCount() {
    return g_writeCount;
}

int32_t copyCachedFile(CachedFile* destination, CachedFile* source, CBaseWork* work) {
    if (!cachedFileOpen(destination) || !cachedFileOpen(source)) return -1;
    // The order matters: setEnd cuts at the current position, so the destination must be at 0, and
    // the source is rewound first so that its failure leaves the destination uncut.
    if (CachedFile::seek(destination, 0, nullptr, lyrio::ORIGIN_BEGIN) != 0 ||
        CachedFile::seek(source, 0, nullptr, lyrio::ORIGIN_BEGIN) != 0 || !CachedFile::setEnd(destination))
        return -1;
    // Once the destination is cut, a cancel does not stop the copy: stopping
    // would leave the object's file cut short.
    uint8_t chunk[kCopyChunk];
    int32_t total = 0;
    for (;;) {
        uint32_t got = 0;
        if (!CachedFile::read(source, chunk, sizeof chunk, &got) || got == 0) break;
        uint32_t written = 0;
        // A short write counts as a failure, so a full disk gives -1 and not a smaller total.
        if (!CachedFile::write(destination, chunk, got, &written) || written != got) {
            total = -1;
            break;
        }
        total += static_cast<int32_t>(got);
        // Gives the host a turn after each chunk; the stop answer is deliberately not used. With
        // full reads, 10000 bytes take chunks of 4096, 4096 and 1808.
        _Rotate(work, 1);
    }
    _Rotate(work, 0);
    return total;
}

void calcSumPrefixTable(const void* buffer, uint32_t* table) {
    // The check value is built byte by byte, so the value of n + 1 bytes
    // follows from that of n: one pass instead of one per length. The first
    // four bytes are spread a byte apart, the rest a bit apart.
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t sum = 0;
    table[0] = 0;
    for (int32_t n = 0; n < 256; ++n) {
        sum = sum ^ (sum << (n < 4 ? 8 : 1)) ^ bytes[n];
        table[n + 1] = sum;
    }
}

int objectDoneHook() {
    return 1;
}

namespace {

// Turns functions of differing signatures into one pointer type for the table; the compiler no
// longer checks them against what the caller expects.
template <typename F>
void* address(F* function) {
    return reinterpret_cast<void*>(function);
}

struct Supplied {
    const char* name;
    void* function;
};

// The strings are the lookup keys and do not follow the C++ names exactly (__Ch_Size is _ChSize),
// so renaming a function must leave its string alone.
const Supplied kSupplied[] = {
    {"_Printf", address(&basePrintf)},
    {"__DoJump", address(&_DoJump)},
    {"__Read", address(&_Read)},
    {"__Write", address(&_Write)},
    {"__Seek", address(&_Seek)},
    {"__Ch_Size", address(&_ChSize)},
    {"__Read_13", address(&_Read13)},
    {"__Write_13", address(&_Write13)},
    {"__Read_25", address(&_Read25)},
    {"__Write_26", address(&_Write26)},
    {"__LSeek", address(&_LSeek)},
    {"__Copy_P_File", address(&_Copy_P_File)},
    {"__P_Read", address(&_P_Read)},
    {"__P_Seek", address(&_P_Seek)},
    {"__V_Read", address(&_V_Read)},
    {"__V_Write", address(&_V_Write)},
    {"__V_Seek", address(&_V_Seek)},
    {"__S_Save", address(&_S_Save)},
    {"__S_Load", address(&_S_Load)},
    {"__CheckExt", address(&_CheckExt)},
    {"__Rotate", address(&_Rotate)},
    {"__NextVolume", address(&_NextVolume)},
    {"_Get_Sector_Image", address(&Get_Sector_Image)},
    {"_Peek", address(&Peek)},
    {"_Poke", address(&Poke)},
    {"_SavePages", address(&SavePages)},
    {"PswRegister", address(&PswRegister)},
};

}  // namespace

void installBaseCalls() {
    for (const Supplied& s : kSupplied) setBaseFunction(s.name, s.function);
    base_boundary::setCancelHook(&cancelOnHeldException);
}

int32_t PswRegister(const char* text) {
    return guardBaseCallable(int32_t(0), [&] {
        // The cast only fits the callback's parameter type.
        return static_cast<int32_t>(engineMessageCallback(msg::kPassword, const_cast<char*>(text)));
    });
}
