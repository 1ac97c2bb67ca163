// The functions the engine offers to linked base code. Base code calls them
// by their published names (installBaseCalls hands them to the core's
// table of published functions); "work" is the engine core object. Object-file and sector functions never fail loudly: they
// answer with counts or 0/1 and mark the object with result flag 0x8000
// where an I/O failure matters. Each runs under the base-code boundary: an
// exception of the host's message sink is held, not thrown into base code.
#ifndef LYR_CORE_BASE_CALLS_H
#define LYR_CORE_BASE_CALLS_H

#include <cstdint>

#include "core/base_memory.h"

struct CBaseWork;
struct CachedFile;

// Supplies every function below to the core under its published name
// (_Printf through the boundary as basePrintf), and the engine's password
// function; an exception held under base code cancels the object. Call it
// before a core is built: the core publishes what it has at that moment.
void installBaseCalls();

// The engine's password function, stored into the bases' _PswRegister: the
// host hears of the text (message 20480).
LYR_BASE_CALLABLE int32_t PswRegister(const char* text);

// Text output: Printf formats and sends the text, behind the boundary.
LYR_BASE_CALLABLE int basePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The object's file, and the secondary (P) and volume (V) files.
LYR_BASE_CALLABLE uint32_t _Read(CBaseWork* work, void* buffer, uint32_t count);
LYR_BASE_CALLABLE uint32_t _Write(CBaseWork* work, const void* data, uint32_t count);
LYR_BASE_CALLABLE uint32_t _Seek(CBaseWork* work, int32_t offset);
LYR_BASE_CALLABLE uint32_t _LSeek(CBaseWork* work, int32_t offset, int32_t origin);
LYR_BASE_CALLABLE int32_t _ChSize(CBaseWork* work, uint32_t size);
LYR_BASE_CALLABLE int32_t _Copy_P_File(CBaseWork* work);
LYR_BASE_CALLABLE uint32_t _P_Read(CBaseWork* work, void* buffer, uint16_t count);
LYR_BASE_CALLABLE uint32_t _P_Seek(CBaseWork* work, int32_t offset, int32_t origin);
LYR_BASE_CALLABLE uint32_t _V_Read(CBaseWork* work, void* buffer, uint16_t count);
LYR_BASE_CALLABLE uint32_t _V_Write(CBaseWork* work, const void* data, uint16_t count);
LYR_BASE_CALLABLE uint32_t _V_Seek(CBaseWork* work, int32_t offset, int32_t origin);

// Raw sectors of the selected disk (the drive argument chooses nothing).
LYR_BASE_CALLABLE int32_t _Read13(CBaseWork* work, uint8_t drive, uint16_t cx, uint8_t head, uint8_t count,
                                  void* buffer);
LYR_BASE_CALLABLE int32_t _Write13(CBaseWork* work, uint8_t drive, uint16_t cx, uint8_t head, uint8_t count,
                                   const void* buffer);
LYR_BASE_CALLABLE int32_t _Read25(CBaseWork* work, uint8_t drive, uint32_t first, uint32_t count, void* buffer);
LYR_BASE_CALLABLE int32_t _Write26(CBaseWork* work, uint8_t drive, uint32_t first, uint32_t count,
                                   const void* buffer);

// State kept across the passes over one object.
LYR_BASE_CALLABLE uint32_t _S_Save(CBaseWork* work, const void* data, uint32_t length);
LYR_BASE_CALLABLE uint32_t _S_Load(CBaseWork* work, void* buffer);

// Control.
LYR_BASE_CALLABLE int32_t _DoJump(CBaseWork* work, void* code);
LYR_BASE_CALLABLE int32_t _CheckExt(CBaseWork* work);
LYR_BASE_CALLABLE uint16_t _Rotate(CBaseWork* work, uint8_t more);
LYR_BASE_CALLABLE int32_t _NextVolume(CBaseWork* work);
LYR_BASE_CALLABLE int32_t SavePages(CBaseWork* work);
// Sends message 258 with no data; the host's answer.
int32_t _Yield();

// Sector images and the DOS memory image.
LYR_BASE_CALLABLE const uint8_t* Get_Sector_Image(uint8_t kind);
LYR_BASE_CALLABLE uint32_t Peek(uint16_t segment, uint16_t offset);
LYR_BASE_CALLABLE int32_t Poke(uint16_t segment, uint16_t offset, uint32_t value, uint8_t count);
// Reads length bytes at a linear address of the DOS memory: 1 when read or
// zero-filled, else what the platform hook answers.
int dosImageRead(uint32_t address, uint32_t length, void* destination);

// Counts bytes written by base code; 1 (the write may go ahead).
int writeCountCheck(uint32_t count);
uint32_t engineWriteCount();

// Replaces destination's contents with source's: the bytes copied, or -1.
// A cancel during the copy does not cut it short.
int32_t copyCachedFile(CachedFile* destination, CachedFile* source, CBaseWork* work);

// Runs the next-volume step of multi-volume archives for _NextVolume; until
// the archive step installs one, _NextVolume answers 0.
using NextVolumeHandler = int32_t (*)(CBaseWork* work);
void setNextVolumeHandler(NextVolumeHandler handler);

// Writes the 257 check values of the buffer's first n bytes, n = 0 to 256.
void calcSumPrefixTable(const void* buffer, uint32_t* table);

// Called when the processing of an object ends: 1, nothing to do here.
int objectDoneHook();

#endif
