/* The optional I/O interface of a QVSL library instance: an object whose
 * first word points to this table. Handles are -1 on failure. */
#ifndef LYRUPD_QVSL_IO_H
#define LYRUPD_QVSL_IO_H

#include <stdint.h>

#include "qvsl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Values of the Win32 file-open convention that the library passes. */
#define QVSL_GENERIC_READ 0x80000000u
#define QVSL_FILE_SHARE_READ 0x00000001u
#define QVSL_OPEN_EXISTING 3u
#define QVSL_FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define QVSL_FILE_BEGIN 0u

typedef struct QVSL_IoTable {
    long (*addRef)(QVSL_IoInterface* self);
    long (*release)(QVSL_IoInterface* self);
    intptr_t (*open)(QVSL_IoInterface* self, const void* name, uint32_t access, uint32_t share,
                     void* security, uint32_t creation, uint32_t flags, void* templateFile);
    int (*close)(QVSL_IoInterface* self, intptr_t handle);
    int (*read)(QVSL_IoInterface* self, intptr_t handle, void* buffer, uint32_t count, uint32_t* got,
                void* overlapped);
    void* unused;
    uint32_t (*seek)(QVSL_IoInterface* self, intptr_t handle, int32_t distance, int32_t* high,
                     uint32_t method);
    uint32_t (*size)(QVSL_IoInterface* self, intptr_t handle, uint32_t* high);
} QVSL_IoTable;

struct QVSL_IoInterface {
    const QVSL_IoTable* table;
};

#ifdef __cplusplus
}
#endif

#endif
