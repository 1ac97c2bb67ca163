/* The engine as base code sees it: the functions and data names the engine
 * publishes in its symbol table. The i386 COFF convention prefixes every C
 * name with an underscore, so `Printf` here is `_Printf` in the object and
 * `_Read` is `__Read`. See ../README.md for the module ABI. */
#ifndef LYRBASE_H
#define LYRBASE_H

typedef struct BaseWork BaseWork; /* the engine core object, opaque to modules */

/* Work-area data names (addresses fixed by the engine). */
extern unsigned char Header[1024];
extern unsigned char Page_A[1024];
extern unsigned char Page_B[1024];
extern unsigned char Page_E[2048];
extern unsigned char Page_C[32768];
extern unsigned char Disk;
extern unsigned char Drive;
extern unsigned short Object_Type;
extern unsigned char Sub_Type;
extern char Full_Name[512];
extern char* Name;
extern char* Ext;
extern unsigned int File_Length;
extern unsigned int RFlags;
extern BaseWork* Area_Owner;
extern unsigned int P_N;
extern char Zip_Name[512];
extern unsigned short Disk_Max_CX;
extern unsigned short Disk_Max_DH;
extern unsigned short AFlags;

/* Text output and memory. */
int Printf(const char* format, ...);
unsigned int Check_Sum(const void* data, int count);
void* New(int size);
void Delete(void* block);

/* Object, secondary, volume and state files. */
int _Read(BaseWork* work, void* buffer, unsigned int count);
int _Write(BaseWork* work, const void* data, unsigned int count);
unsigned int _Seek(BaseWork* work, unsigned int offset);
unsigned int _LSeek(BaseWork* work, int offset, int origin);
int _Ch_Size(BaseWork* work, unsigned int size);
int _Copy_P_File(BaseWork* work);
int _P_Read(BaseWork* work, void* buffer, unsigned short count);
unsigned int _P_Seek(BaseWork* work, int offset, int origin);
int _V_Read(BaseWork* work, void* buffer, unsigned short count);
int _V_Write(BaseWork* work, const void* data, unsigned short count);
unsigned int _V_Seek(BaseWork* work, int offset, int origin);
int _S_Save(BaseWork* work, const void* data, unsigned int length);
int _S_Load(BaseWork* work, void* buffer);

/* Sectors, memory image and control. */
int _Read_13(BaseWork* work, unsigned char drive, unsigned short cx, unsigned char head,
             unsigned char count, void* buffer);
int _Write_13(BaseWork* work, unsigned char drive, unsigned short cx, unsigned char head,
              unsigned char count, const void* buffer);
int _Read_25(BaseWork* work, unsigned char drive, unsigned int first, unsigned int count, void* buffer);
int _Write_26(BaseWork* work, unsigned char drive, unsigned int first, unsigned int count, const void* buffer);
int _DoJump(BaseWork* work, void* code);
int _CheckExt(BaseWork* work);
unsigned short _Rotate(BaseWork* work, unsigned char more);
int _NextVolume(BaseWork* work);
unsigned char* Get_Sector_Image(unsigned char kind);
unsigned int Peek(unsigned short segment, unsigned short offset);
int Poke(unsigned short segment, unsigned short offset, unsigned int value, unsigned char count);
int SavePages(BaseWork* work);

#endif
