// The work area: 39000 bytes that linked base code reads and writes through
// the data names of the symbol table. Offsets are fixed: code modules address
// these bytes directly, so the layout is checked at compile time.
#ifndef LYR_CORE_WORK_AREA_H
#define LYR_CORE_WORK_AREA_H

#include <cstddef>
#include <cstdint>

struct CBaseWork;
struct CachedFile;
struct EngineObject;

constexpr size_t kWorkAreaSize = 39000;

#pragma pack(push, 1)
// The report of message 8192: a signature entry matched.
struct MatchReport {
    void* entry;
    uint32_t tableType;
    uint32_t two;  // always 2
};

struct WorkArea {
    uint8_t header[1024];      // _Header: the object's first 64 bytes
    uint8_t pageA[1024];       // _Page_A
    uint8_t pageB[1024];       // _Page_B
    uint8_t pageE[2048];       // _Page_E
    uint8_t pageC[32768];      // _Page_C, also the whole-file search window
    uint8_t disk;              // _Disk
    uint8_t drive;             // _Drive
    uint16_t objectType;       // _Object_Type
    uint8_t subType;           // _Sub_Type: 0xFF outside entries
    char fullName[512];        // _Full_Name
    uint8_t reserved1[3];
    char* name;                // _Name: the name part of fullName
    char* ext;                 // _Ext: its last '.', or its terminator
    CachedFile* objectFile;    // -1 when none
    uint32_t fileLength;       // _File_Length
    uint32_t rFlags;           // _RFlags
    EngineObject* object;
    CBaseWork* areaOwner;      // _Area_Owner
    uint32_t pN;               // _P_N
    CachedFile* pFile;         // source of unpacking and extraction
    CachedFile* vFile;         // the second temporary file
    CachedFile* sFile;         // state file of _S_Save and _S_Load
    uint8_t reserved2[2];
    char zipName[512];         // _Zip_Name
    uint16_t diskMaxCX;        // _Disk_Max_CX
    uint16_t diskMaxDH;        // _Disk_Max_DH
    uint16_t aFlags;           // _AFlags
    uint8_t readOnlyRemoved;
    uint8_t reserved3[3];
    MatchReport match;
    uint8_t reserved4[8];
    uint32_t pFilePosition;    // only in copies made by Engine_SaveWorkArea
};
#pragma pack(pop)

static_assert(sizeof(WorkArea) == kWorkAreaSize, "work area size");
static_assert(offsetof(WorkArea, pageA) == 1024, "work area layout");
static_assert(offsetof(WorkArea, pageB) == 2048, "work area layout");
static_assert(offsetof(WorkArea, pageE) == 3072, "work area layout");
static_assert(offsetof(WorkArea, pageC) == 5120, "work area layout");
static_assert(offsetof(WorkArea, disk) == 37888, "work area layout");
static_assert(offsetof(WorkArea, drive) == 37889, "work area layout");
static_assert(offsetof(WorkArea, objectType) == 37890, "work area layout");
static_assert(offsetof(WorkArea, subType) == 37892, "work area layout");
static_assert(offsetof(WorkArea, fullName) == 37893, "work area layout");
static_assert(offsetof(WorkArea, name) == 38408, "work area layout");
static_assert(offsetof(WorkArea, ext) == 38412, "work area layout");
static_assert(offsetof(WorkArea, objectFile) == 38416, "work area layout");
static_assert(offsetof(WorkArea, fileLength) == 38420, "work area layout");
static_assert(offsetof(WorkArea, rFlags) == 38424, "work area layout");
static_assert(offsetof(WorkArea, object) == 38428, "work area layout");
static_assert(offsetof(WorkArea, areaOwner) == 38432, "work area layout");
static_assert(offsetof(WorkArea, pN) == 38436, "work area layout");
static_assert(offsetof(WorkArea, pFile) == 38440, "work area layout");
static_assert(offsetof(WorkArea, vFile) == 38444, "work area layout");
static_assert(offsetof(WorkArea, sFile) == 38448, "work area layout");
static_assert(offsetof(WorkArea, zipName) == 38454, "work area layout");
static_assert(offsetof(WorkArea, diskMaxCX) == 38966, "work area layout");
static_assert(offsetof(WorkArea, diskMaxDH) == 38968, "work area layout");
static_assert(offsetof(WorkArea, aFlags) == 38970, "work area layout");
static_assert(offsetof(WorkArea, readOnlyRemoved) == 38972, "work area layout");
static_assert(offsetof(WorkArea, match) == 38976, "work area layout");
static_assert(offsetof(WorkArea, pFilePosition) == 38996, "work area layout");

// A data name base code imports, and the work-area offset it stands for.
struct WorkAreaName {
    const char* name;
    uint32_t offset;
};

// The 20 data names, in the order the core registers them.
constexpr WorkAreaName kWorkAreaNames[] = {
    {"_Header", offsetof(WorkArea, header)},
    {"_Page_C", offsetof(WorkArea, pageC)},
    {"_Page_A", offsetof(WorkArea, pageA)},
    {"_Page_B", offsetof(WorkArea, pageB)},
    {"_Page_E", offsetof(WorkArea, pageE)},
    {"_Full_Name", offsetof(WorkArea, fullName)},
    {"_Name", offsetof(WorkArea, name)},
    {"_Ext", offsetof(WorkArea, ext)},
    {"_Zip_Name", offsetof(WorkArea, zipName)},
    {"_Object_Type", offsetof(WorkArea, objectType)},
    {"_Sub_Type", offsetof(WorkArea, subType)},
    {"_Disk", offsetof(WorkArea, disk)},
    {"_Drive", offsetof(WorkArea, drive)},
    {"_RFlags", offsetof(WorkArea, rFlags)},
    {"_File_Length", offsetof(WorkArea, fileLength)},
    {"_Area_Owner", offsetof(WorkArea, areaOwner)},
    {"_P_N", offsetof(WorkArea, pN)},
    {"_AFlags", offsetof(WorkArea, aFlags)},
    {"_Disk_Max_CX", offsetof(WorkArea, diskMaxCX)},
    {"_Disk_Max_DH", offsetof(WorkArea, diskMaxDH)},
};
static_assert(sizeof kWorkAreaNames / sizeof kWorkAreaNames[0] == 20, "twenty data names");

#endif
