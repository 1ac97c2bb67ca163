/* The property tree's process-wide memory hooks, all null until a host
 * installs them through DT_SetValueAllocator and DT_SetMemoryFunctions (and
 * their Ex forms). Kept out of proptree.h so that the short names of the
 * value pair do not reach every file that uses the tree. */
#ifndef LYR_TREE_PROPTREE_HOOKS_H
#define LYR_TREE_PROPTREE_HOOKS_H

#include "tree/proptree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Buffers of tree files and memory images, also lent to the stream layers. */
extern DT_AllocFunc DTAllocator;
extern DT_FreeFunc DTLiberator;
extern DT_LockFunc DTLocker;
extern DT_LockFunc DTUnlocker;
extern void* DTContext;

/* Nodes, properties, values, array storage and the serializer's bit buffers. */
extern DT_AllocFunc allocator;
extern DT_FreeFunc liberator;
extern DT_LockFunc locker;
extern DT_LockFunc unlocker;
extern void* context;

#ifdef __cplusplus
}
#endif

#endif
