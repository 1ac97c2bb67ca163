// The functions the core publishes for base code, and the hooks through which
// the parts of the engine built on the core plug in: the functions base code
// calls, the scan of one object, and the engine's process-wide callback words.
//
// The core registers every published function at a fixed place in the symbol
// table when it is built. A function not yet supplied is registered as
// `dummy`, which returns null.
#ifndef LYR_CORE_BASE_FUNCTIONS_H
#define LYR_CORE_BASE_FUNCTIONS_H

#include <cstdint>

struct CBaseWork;
struct EngineObject;

extern "C" void* dummy();

// The 29 published function names, in registration order.
constexpr const char* kBaseFunctionNames[] = {
    "_Printf",    "_Check_Sum", "__DoJump",   "__Read",          "__Write",     "__Seek",
    "__Ch_Size",  "__Read_13",  "__Write_13", "__Read_25",       "__Write_26",  "__LSeek",
    "__Copy_P_File", "__P_Read", "__P_Seek",  "__V_Read",        "__V_Write",   "__V_Seek",
    "__S_Save",   "__S_Load",   "__CheckExt", "__Rotate",        "__NextVolume", "_New",
    "_Delete",    "_Get_Sector_Image", "_Peek", "_Poke",         "_SavePages"};
constexpr int kBaseFunctionCount = 29;
// Published before the four data names _P_N ... _Disk_Max_DH; the rest after.
constexpr int kBaseFunctionsFirstGroup = 25;

// The address to publish under a function name (one of kBaseFunctionNames),
// or of the engine's password function under "PswRegister" (not published:
// the loader stores it into the bases' _PswRegister variable). `_Printf`,
// `_Check_Sum`, `_New` and `_Delete` come with the core; the others are
// `dummy` until supplied. Supply them before the core is built.
void* baseFunction(const char* name);
// Sets the address for a name; null restores the default. False for a name
// the core does not publish.
bool setBaseFunction(const char* name, void* address);

// The scan of one object, run by Engine_ProcessObject; it returns the cancel
// flag. Until one is set, objects are left unexamined.
typedef int (*ObjectProcessor)(CBaseWork* core, EngineObject* object);
void setObjectProcessor(ObjectProcessor processor);
ObjectProcessor objectProcessor();

// Process-wide words: nonzero callbackNames asks the loader for message 272
// per name; callbackRecords bit 2 asks for message 8192 per match.
extern int32_t callbackNames;
extern int32_t callbackRecords;
void setCallbackNames(int32_t value);
void setCallbackRecords(int32_t value);

#endif
