/* Property tree: typed nodes, each with an own record and a chain of typed
 * property records, under memory hooks that the host installs before use.
 *
 * A record is an id word followed by its value. The id word holds the number
 * (bits 0-23), the type code (bits 24-29) and the array flag (bit 30); bit 31
 * is reserved and ignored by every comparison. Every function is plain C,
 * never throws and reports failure as a null pointer or 0.
 *
 * Nodes and records handed out stay valid until their node is removed.
 * Values handed in are copied; the tree owns everything it holds.
 */
#ifndef LYR_TREE_PROPTREE_H
#define LYR_TREE_PROPTREE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One machine word: a scalar of 1, 2 or 4 bytes or a truth value as it is,
 * else a pointer to the value's bytes. */
typedef uintptr_t DT_Word;

/* A record: the id word, followed by the value laid out by type. */
typedef struct DT_Record {
    uint32_t id;
} DT_Record;

typedef struct DT_Property {
    struct DT_Property* next;
    DT_Record record; /* value bytes follow */
} DT_Property;

/* The own record follows firstProp exactly as a property's record follows
 * its next field, so the own record heads the node's property chain. */
typedef struct DT_Node {
    struct DT_Node* parent;
    struct DT_Node* firstChild;
    struct DT_Node* nextSibling;
    DT_Property* firstProp;
    DT_Record record; /* value bytes follow */
} DT_Node;

/* Header of an array record's value. */
typedef struct DT_ArrayHeader {
    uint32_t count;
    uint32_t capacity;
    uint16_t growStep;
    uint16_t elementSize;
    void* data;
} DT_ArrayHeader;

/* Value of a binary record and element of a binary array. */
typedef struct DT_Binary {
    uint32_t length;
    void* data;
} DT_Binary;

#define DT_ID_RESERVED 0x80000000u
#define DT_ID_MASK 0x7FFFFFFFu
#define DT_ARRAY_FLAG 0x40000000u
#define DT_TYPE_SHIFT 24
#define DT_TYPE_MASK 0x3Fu
#define DT_NUMBER_MASK 0x00FFFFFFu

#define DT_ID_SELF 0x09000001u     /* the self property: its value is the node */
#define DT_ID_OWN 0x01000000u      /* names the node's own record */
#define DT_ID_SELECTOR 0x07000001u /* path element that selects a child */

/* Flag of DT_AttachNode, DT_GetFirstChild and DT_GetLastChild. */
#define DT_SIBLING_MODE 4u

#define DT_TYPE_NONE 1u
#define DT_TYPE_BYTE_SELECTOR 7u
#define DT_TYPE_SELF 9u
#define DT_TYPE_BOOL 10u
#define DT_TYPE_WORDS16 13u
#define DT_TYPE_STRING 40u
#define DT_TYPE_WSTRING 41u
#define DT_TYPE_BINARY 42u

#define DT_MAKE_ID(type, number) \
    ((uint32_t)(((uint32_t)(type) & DT_TYPE_MASK) << DT_TYPE_SHIFT) | ((uint32_t)(number) & DT_NUMBER_MASK))
#define DT_MAKE_ARRAY_ID(type, number) (DT_MAKE_ID(type, number) | DT_ARRAY_FLAG)

typedef void* (*DT_AllocFunc)(size_t size);
typedef void (*DT_FreeFunc)(void* block);
typedef void (*DT_LockFunc)(void* context);

/* Memory hooks. The value pair serves nodes, properties and values; the
 * transfer pair serves the buffers of tree files and memory images. */
int DT_SetValueAllocator(DT_AllocFunc alloc, DT_FreeFunc release);
int DT_SetValueAllocatorEx(DT_AllocFunc alloc, DT_FreeFunc release, DT_LockFunc lock,
                           DT_LockFunc unlock, void* context);
int DT_ResetValueAllocator(void);
int DT_SetMemoryFunctions(DT_AllocFunc alloc, DT_FreeFunc release);
int DT_SetMemoryFunctionsEx(DT_AllocFunc alloc, DT_FreeFunc release, DT_LockFunc lock,
                            DT_LockFunc unlock, void* context);
int DT_ResetMemoryFunctions(int withValues);

/* Nodes. A path is a list of ids ended by an element whose low 31 bits are
 * 0; a null path means the node itself. Roots chained as siblings of one
 * another have no parent to unlink them from: remove such a chain from its
 * first node on. */
DT_Node* DT_AddNode(DT_Node* parent, const uint32_t* path, uint32_t id, DT_Word value, uint32_t size);
DT_Node* DT_AttachNode(DT_Node* dest, const uint32_t* path, DT_Node* node, uint32_t flags);
DT_Node* DT_DetachNode(DT_Node* node, const uint32_t* path);
int DT_RemoveNode(DT_Node* node, const uint32_t* path);
DT_Node* DT_FindNode(DT_Node* node, const uint32_t* path);
uint32_t DT_GetNodeId(DT_Node* node, const uint32_t* path);
DT_Node* DT_GetParent(DT_Node* node, const uint32_t* path);
DT_Node* DT_GetNextSibling(DT_Node* node, const uint32_t* path);
DT_Node* DT_GetPrevSibling(DT_Node* node, const uint32_t* path);
DT_Node* DT_GetFirstChild(DT_Node* node, const uint32_t* path, uint32_t flags);
DT_Node* DT_GetLastChild(DT_Node* node, const uint32_t* path, uint32_t flags);
DT_Record* DT_GetNodeRecord(DT_Node* node, const uint32_t* path);

/* Records and values. */
DT_Record* DT_AddProp(DT_Node* node, const uint32_t* path, uint32_t id, DT_Word value, uint32_t size);
DT_Record* DT_GetProp(DT_Node* node, const uint32_t* path, uint32_t id);
DT_Record* DT_GetNextProp(DT_Record* record);
DT_Node* DT_GetPropNode(DT_Record* record);
uint32_t DT_GetPropId(const DT_Record* record);
uint32_t DT_GetPropType(const DT_Record* record);
uint32_t DT_GetPropTypeAt(DT_Node* node, const uint32_t* path, uint32_t id);
void* DT_GetPropData(DT_Record* record);
uint32_t DT_SetPropValue(DT_Record* record, DT_Word value, uint32_t size);
uint32_t DT_SetPropValueAt(DT_Node* node, const uint32_t* path, uint32_t id, DT_Word value, uint32_t size);
uint32_t DT_GetPropValue(const DT_Record* record, void* buffer, uint32_t size);
uint32_t DT_GetPropValueAt(DT_Node* node, const uint32_t* path, uint32_t id, void* buffer, uint32_t size);
int DT_FreeValue(DT_Record* record);
int DT_FreeNodeProps(DT_Node* node);

/* Arrays (records with the array flag). */
uint32_t DT_GetArrayCount(const DT_Record* record);
uint32_t DT_SetArrayGrowStep(DT_Record* record, uint32_t step);
int DT_ReserveArray(DT_Record* record, uint32_t n);
uint32_t DT_InsertArrayItem(DT_Record* record, uint32_t index, const void* data, uint32_t size);
uint32_t DT_GetArrayItem(const DT_Record* record, uint32_t index, void* buffer, uint32_t size);
int DT_ClearArray(DT_Record* record);

/* Copies and in-place changes. Flags of DT_CopyNode (and DT_SetNodeKind,
 * which takes DT_COPY_NO_CHILDREN to leave the children alone). */
#define DT_COPY_SKIP_SELF 2u
#define DT_COPY_SIBLINGS 4u
#define DT_COPY_NO_CHILDREN 8u
DT_Node* DT_CopyNode(DT_Node* dest, const uint32_t* path, DT_Node* source, uint32_t flags);
/* Links a detached node as the last child of parent, whatever its identifier
   (DT_AddNode refuses a sibling with the same one). */
void DT_LinkChild(DT_Node* parent, DT_Node* child);
DT_Node* DT_InsertNodeBefore(DT_Node* node, const uint32_t* path, DT_Node* newNode);
int DT_RemovePropById(DT_Node* node, const uint32_t* path, uint32_t id);
int DT_RemovePropRecord(DT_Node* node, const uint32_t* path, DT_Record* record);
int DT_SetNodeKind(DT_Node* node, const uint32_t* path, uint32_t kind, uint32_t flags);
int DT_SetNodeIndex(DT_Node* node, const uint32_t* path, uint32_t index);
uint32_t DT_SetArrayItems(DT_Record* record, uint32_t position, const void* data, uint32_t size);
int DT_CopyValue(DT_Record* target, const DT_Record* source);

/* Record layout helpers. */
uint32_t DT_RecordSize(uint32_t id);
uint32_t DT_InitRecord(DT_Record* record, uint32_t id, DT_Word value, uint32_t size);
int DT_InitArray(DT_Record* record);

#ifdef __cplusplus
}
#endif

#endif
