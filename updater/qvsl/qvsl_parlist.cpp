// Parameter lists: creation, objects and registries, their properties and
// results.
#include "qvsl.h"

#include <cstring>

#include "qvsl_core.h"
#include "qvsl_model.h"

using namespace VXUPD::qvsl;

namespace {

// With a null buffer the tree reports the length of the value without copying it.
uint32_t valueSize(DT_Record* record) { return DT_GetPropValue(record, nullptr, 0); }

// Copies a value out under the size protocol: a null buffer asks for the
// size; a buffer smaller than the value gets nothing.
uint32_t copyOut(DT_Record* record, void* buffer, uint32_t* size) {
    uint32_t need = valueSize(record);
    // A size query ignores what *size held before and counts as success, so callers can ask first
    // and allocate afterwards.
    if (buffer == nullptr) {
        *size = need;
        return QVSL_SUCCESS;
    }
    // For a 4-byte value and *size of 2, the caller gets QVSL_SIZE_INVALID, *size becomes 4 and
    // the buffer stays untouched.
    if (*size < need) {
        *size = need;
        return QVSL_SIZE_INVALID;
    }
    // An empty value needs no read; for others a short read is an error, and *size then keeps the
    // caller's number.
    if (need != 0 && DT_GetPropValue(record, buffer, need) != need) return QVSL_DATA_PROCESSING_ERROR;
    *size = need;
    return QVSL_SUCCESS;
}

// A buffered object or registry: kind, identifier (0: a fresh random one),
// the data pointer as its value, and size, callback and context properties.
DT_Node* addBuffered(DT_Node* list, uint32_t kind, uint32_t identifier, const void* data, uint32_t size,
                     QVSLDataCallback callback, void* context) {
    if (list == nullptr) return nullptr;
    if (!hooksInstalled()) {
        listResult(list, QVSL_NOT_INITIALIZED);
        return nullptr;
    }
    // makeId keeps only 16 bits of the index, so 0x10005 would silently turn into identifier 5 if
    // it were let through here.
    if (data == nullptr || size == 0 || identifier > 0xffffu) {
        listResult(list, QVSL_INVALID_PARAMETER);
        return nullptr;
    }
    // A given identifier is taken as it is, even if another object has it; only the random choice
    // avoids clashes. An index of 0 from a failed search leads to the error path below through a
    // null node.
    uint32_t index = identifier != 0 ? identifier : freshObjectIndex(list);
    // The node is made without a parent and linked only when complete, so a failure halfway leaves
    // the list's children as they were. Its value is the address of the data, not the data, so the
    // buffer must stay valid while the object is in use.
    DT_Node* node = index == 0 ? nullptr
                               : DT_AddNode(nullptr, nullptr, makeId(kTypeBinary, kind, index),
                                            reinterpret_cast<DT_Word>(&data), sizeof data);
    // Each step runs only if the one before succeeded. The unchecked result is part of building
    // the node, because a node without a result would read as accepted.
    bool ok = node != nullptr && DT_AddProp(node, nullptr, kSizePropId, size, 4) != nullptr &&
              DT_AddProp(node, nullptr, kCallbackPropId, reinterpret_cast<DT_Word>(&callback), sizeof callback) &&
              addPointerProp(node, kContextPropId, context) && setResult(node, QVSL_NOT_CHECKED_YET);
    if (!ok) {
        if (node != nullptr) DT_RemoveNode(node, nullptr);
        listResult(list, QVSL_DATA_PROCESSING_ERROR);
        return nullptr;
    }
    appendChild(list, node);
    listResult(list, QVSL_SUCCESS);
    return node;
}

// An object or registry given by a file name: the name as its text value.
DT_Node* addNamed(DT_Node* list, uint32_t kind, uint32_t identifier, const char* name) {
    if (list == nullptr) return nullptr;
    if (!hooksInstalled()) {
        listResult(list, QVSL_NOT_INITIALIZED);
        return nullptr;
    }
    // An empty name is refused like a null one. Whether the file exists is not looked at here.
    if (name == nullptr || name[0] == '\0' || identifier > 0xffffu) {
        listResult(list, QVSL_INVALID_PARAMETER);
        return nullptr;
    }
    uint32_t index = identifier != 0 ? identifier : freshObjectIndex(list);
    DT_Node* node = index == 0 ? nullptr
                               : DT_AddNode(nullptr, nullptr, makeId(kTypeText, kind, index),
                                            reinterpret_cast<DT_Word>(name), 0);
    // As for buffered objects, a node whose result cannot be stored is dropped before the list
    // ever sees it.
    if (node == nullptr || !setResult(node, QVSL_NOT_CHECKED_YET)) {
        if (node != nullptr) DT_RemoveNode(node, nullptr);
        listResult(list, QVSL_DATA_PROCESSING_ERROR);
        return nullptr;
    }
    appendChild(list, node);
    listResult(list, QVSL_SUCCESS);
    return node;
}

// Looks at the index alone, whatever the kind, and returns the first match in list order when
// several objects share an identifier.
DT_Node* findObject(DT_Node* list, uint32_t identifier) {
    for (DT_Node* c = DT_GetFirstChild(list, nullptr, 0); c != nullptr; c = DT_GetNextSibling(c, nullptr))
        if (isListedObject(c) && nodeIndex(c) == identifier) return c;
    return nullptr;
}

// The first listed object from `from` on whose result is not success.
uint32_t nextUnaccepted(DT_Node* from, uint32_t* result) {
    // If the results in order are success, not checked and success, a walk from the first child
    // returns the second one's identifier, and a walk from the third returns 0. *result is written
    // only when something is found.
    for (DT_Node* c = from; c != nullptr; c = DT_GetNextSibling(c, nullptr)) {
        if (!isListedObject(c)) continue;
        uint32_t code = resultOf(c);
        if (code == QVSL_SUCCESS) continue;
        if (result != nullptr) *result = code;
        return nodeIndex(c);
    }
    return 0;
}

// True for direct children only. Callers test the list for null beforehand, since the parent is
// compared as given.
bool isChildOf(DT_Node* node, DT_Node* parent) { return node != nullptr && DT_GetParent(node, nullptr) == parent; }

}  // namespace

extern "C" {

// Makes the parentless root node that the other calls take as their list. If the node cannot be
// made, *list is null on return.
uint32_t QVSL_ParList_Create(DT_Node** list) {
    if (!hooksInstalled()) return QVSL_NOT_INITIALIZED;
    if (list == nullptr) return QVSL_INVALID_PARAMETER;
    *list = DT_AddNode(nullptr, nullptr, makeId(kTypeNone, kList, 0), 0, 0);
    return *list == nullptr ? QVSL_DATA_PROCESSING_ERROR : QVSL_SUCCESS;
}

// The outcome goes only to the caller, as the list that would otherwise hold it is being removed.
uint32_t QVSL_ParList_Delete(DT_Node* list) {
    if (!hooksInstalled()) return QVSL_NOT_INITIALIZED;
    return DT_RemoveNode(list, nullptr) ? QVSL_SUCCESS : QVSL_DATA_PROCESSING_ERROR;
}

// Works on a list and on an object alike, because both keep their result under the same property.
// For a list this is the code of the last call that stored one.
uint32_t QVSL_ParList_GetResult(DT_Node* listOrObject) {
    if (listOrObject == nullptr) return QVSL_INVALID_PARAMETER;
    return resultOf(listOrObject);
}

// Differs from QVSL_ParList_AddBufferedRegistry in the kind it stores, and with that in whether
// QVSL_ParList_RemoveObject can take the registry out by identifier: this kind it can.
DT_Node* QVSL_ParList_AddRegistry(DT_Node* list, uint32_t identifier, const void* data, uint32_t size,
                                  QVSLDataCallback callback, void* context) {
    return addBuffered(list, kBufferRegistryAlt, identifier, data, size, callback, context);
}

DT_Node* QVSL_ParList_AddBufferedObject(DT_Node* list, uint32_t identifier, const void* data, uint32_t size,
                                        QVSLDataCallback callback, void* context) {
    return addBuffered(list, kBufferedObject, identifier, data, size, callback, context);
}

// There is no identifier to give, so a random one is chosen; QVSL_ParList_GetObjectId tells it.
// Removal by identifier passes over this kind, so such a registry is taken out through its node.
DT_Node* QVSL_ParList_AddBufferedRegistry(DT_Node* list, const void* data, uint32_t size, QVSLDataCallback callback,
                                          void* context) {
    return addBuffered(list, kBufferRegistry, 0, data, size, callback, context);
}

DT_Node* QVSL_ParList_AddFileObject(DT_Node* list, uint32_t identifier, const char* name) {
    return addNamed(list, kFileObject, identifier, name);
}

DT_Node* QVSL_ParList_AddRegistryFile(DT_Node* list, uint32_t identifier, const char* name) {
    return addNamed(list, kFileRegistryAlt, identifier, name);
}

// Stores the file kind that QVSL_ParList_RemoveObject skips; QVSL_ParList_RemoveObjectNode removes
// it.
DT_Node* QVSL_ParList_AddTypeListFile(DT_Node* list, uint32_t identifier, const char* name) {
    return addNamed(list, kFileRegistry, identifier, name);
}

// Adds one more hashing property at each call, under a fresh random index, so several values
// gather on an object and none replaces another.
uint32_t QVSL_ParList_SetObjectProp(DT_Node* list, DT_Node* object, const void* data, uint32_t size) {
    if (!hooksInstalled()) return listResult(list, QVSL_NOT_INITIALIZED);
    // The list test comes before isChildOf uses the list, and the parent test comes before the
    // kind is read. listResult copes with a null list, so the code still reaches the caller.
    if (list == nullptr || data == nullptr || size == 0 || !isChildOf(object, list) || !isHashableObject(object))
        return listResult(list, QVSL_INVALID_PARAMETER);
    uint32_t index = freshPropertyIndex(object, kHashingProperty);
    if (index == 0 ||
        DT_AddProp(object, nullptr, makeId(kTypeBinary, kHashingProperty, index), reinterpret_cast<DT_Word>(data),
                   size) == nullptr)
        return listResult(list, QVSL_DATA_PROCESSING_ERROR);
    return listResult(list, QVSL_SUCCESS);
}

// Begins a walk over the objects whose result is not success. 0 means that none is left, or that
// there is no list; the list's own result is not changed.
uint32_t QVSL_ParList_GetFirstObject(DT_Node* list, uint32_t* result) {
    if (list == nullptr) return 0;
    return nextUnaccepted(DT_GetFirstChild(list, nullptr, 0), result);
}

// No cursor is kept: the place is found again from the identifier at every call, so an object
// removed in the meantime ends the walk with 0.
uint32_t QVSL_ParList_GetNextObject(DT_Node* list, uint32_t identifier, uint32_t* result) {
    if (list == nullptr || identifier == 0) return 0;
    DT_Node* at = findObject(list, identifier);
    if (at == nullptr) return 0;
    return nextUnaccepted(DT_GetNextSibling(at, nullptr), result);
}

// Finds the node and, when size is given, copies its value too. For a file object that is the
// name, for a buffered object the stored data pointer and not the bytes behind it.
DT_Node* QVSL_ParList_GetObject(DT_Node* list, uint32_t identifier, void* buffer, uint32_t* size) {
    if (!hooksInstalled()) {
        listResult(list, QVSL_NOT_INITIALIZED);
        return nullptr;
    }
    if (list == nullptr || identifier == 0) {
        listResult(list, QVSL_INVALID_PARAMETER);
        return nullptr;
    }
    DT_Node* object = findObject(list, identifier);
    if (object == nullptr) {
        listResult(list, QVSL_OBJECT_NOT_FOUND);
        return nullptr;
    }
    if (size != nullptr) {
        uint32_t code = copyOut(DT_GetNodeRecord(object, nullptr), buffer, size);
        listResult(list, code);
        // A size query counts as success and returns the node; a buffer that is too small returns
        // null with the needed size in *size.
        return code == QVSL_SUCCESS ? object : nullptr;
    }
    listResult(list, QVSL_SUCCESS);
    return object;
}

uint32_t QVSL_ParList_GetObjectProp(DT_Node* list, DT_Node* object, uint32_t property, void* buffer,
                                    uint32_t* size) {
    if (size == nullptr || object == nullptr) return listResult(list, QVSL_INVALID_PARAMETER);
    uint32_t kind = nodeKind(object);
    // These kinds keep a data pointer as their value and have a context property; for the others
    // both requests end as property not found.
    bool buffered = kind == kBufferedObject || kind == kBufferRegistry || kind == kBufferRegistryAlt;
    DT_Record* record = nullptr;
    if (property == QVSL_PROP_DATA) {
        if (buffered) record = DT_GetNodeRecord(object, nullptr);
    } else if (property == QVSL_PROP_CONTEXT) {
        if (buffered) record = DT_GetProp(object, nullptr, kContextPropId);
    } else if (property == QVSL_PROP_RESULT) {
        record = DT_GetProp(object, nullptr, kResultId);
        // A successful result is reported as property not found, so a value comes back only when
        // there is something to report.
        if (record != nullptr && resultOf(object) == QVSL_SUCCESS) record = nullptr;
    } else if (property <= 0xffffu) {
        record = DT_GetProp(object, nullptr, makeId(kTypeBinary, kUserProperty, property));
    }
    if (record == nullptr) return listResult(list, QVSL_PROPERTY_NOT_FOUND);
    return listResult(list, copyOut(record, buffer, size));
}

// Removes every removable object with the identifier, not just the first, since the same
// identifier may have been added twice.
uint32_t QVSL_ParList_RemoveObject(DT_Node* list, uint32_t identifier) {
    if (!hooksInstalled()) return listResult(list, QVSL_NOT_INITIALIZED);
    if (list == nullptr || identifier == 0 || identifier > 0xffffu) return listResult(list, QVSL_INVALID_PARAMETER);
    bool removed = false;
    DT_Node* next = nullptr;
    for (DT_Node* c = DT_GetFirstChild(list, nullptr, 0); c != nullptr; c = next) {
        // Fetched before the removal, because the node can no longer be asked for its sibling
        // afterwards.
        next = DT_GetNextSibling(c, nullptr);
        uint32_t kind = nodeKind(c);
        // Type entries and the kinds kFileRegistry and kBufferRegistry are left out on purpose of
        // this test, so a match on their index does not remove them.
        bool removable = kind == kFileObject || kind == kBufferedObject || kind == kHashObject ||
                         kind == kFileRegistryAlt || kind == kBufferRegistryAlt;
        if (!removable || !isListedObject(c) || nodeIndex(c) != identifier) continue;
        DT_RemoveNode(c, nullptr);
        removed = true;
    }
    return listResult(list, removed ? QVSL_SUCCESS : QVSL_OBJECT_NOT_FOUND);
}

// Takes one node by its handle and covers all listed kinds, including those that removal by
// identifier skips. The handle must not be used after success.
uint32_t QVSL_ParList_RemoveObjectNode(DT_Node* list, DT_Node* object) {
    if (!hooksInstalled()) return listResult(list, QVSL_NOT_INITIALIZED);
    if (list == nullptr || object == nullptr) return listResult(list, QVSL_INVALID_PARAMETER);
    if (!isChildOf(object, list) || !isListedObject(object)) return listResult(list, QVSL_OBJECT_NOT_FOUND);
    DT_RemoveNode(object, nullptr);
    return listResult(list, QVSL_SUCCESS);
}

// 0 can stand for "no such object" because the add functions never give an object the index 0.
uint32_t QVSL_ParList_GetObjectId(DT_Node* list, DT_Node* object) {
    if (list == nullptr || !isChildOf(object, list) || !isListedObject(object)) return 0;
    return nodeIndex(object);
}

uint32_t QVSL_ParList_SetObjectPropById(DT_Node* list, DT_Node* object, uint32_t property, const void* data,
                                        uint32_t size) {
    if (!hooksInstalled()) return listResult(list, QVSL_NOT_INITIALIZED);
    if (list == nullptr || !isChildOf(object, list) || !isListedObject(object) || property > 0xffffu)
        return listResult(list, QVSL_INVALID_PARAMETER);
    uint32_t kind = nodeKind(object);
    bool buffered = kind == kBufferedObject || kind == kBufferRegistry || kind == kBufferRegistryAlt;
    if (property == QVSL_PROP_DATA || property == QVSL_PROP_CONTEXT) {
        // A context may be null, and its size argument is ignored; data needs both a pointer and a
        // length.
        if (!buffered || (property == QVSL_PROP_DATA && (data == nullptr || size == 0)))
            return listResult(list, QVSL_INVALID_PARAMETER);
        // Both records are fetched before anything changes, so a malformed object is refused while
        // still intact.
        DT_Record* record = property == QVSL_PROP_DATA ? DT_GetNodeRecord(object, nullptr)
                                                        : DT_GetProp(object, nullptr, kContextPropId);
        DT_Record* sizeRecord = DT_GetProp(object, nullptr, kSizePropId);
        if (record == nullptr || sizeRecord == nullptr) return listResult(list, QVSL_DATA_PROCESSING_ERROR);
        // New content has not been checked: an earlier acceptance never
        // stands for it.
        if (property == QVSL_PROP_DATA && !setResult(object, QVSL_NOT_CHECKED_YET))
            return listResult(list, QVSL_DATA_PROCESSING_ERROR);
        if (DT_SetPropValue(record, reinterpret_cast<DT_Word>(&data), sizeof data) != sizeof data)
            return listResult(list, QVSL_DATA_PROCESSING_ERROR);
        if (property == QVSL_PROP_DATA) {
            // The length has to follow the pointer, since readers take the two together: an old
            // size of 500 with a new buffer of 200 bytes would send them past its end.
            DT_SetPropValue(sizeRecord, size, sizeof size);
            // Hashes of the old content must never stand for the new one.
            for (uint32_t id : {kObjectHashId, kCachedHashId, kCachedBlockId, userPropId(kPropSignedLength),
                                userPropId(QVSL_PROP_SIGNATURE_TYPE)})
                DT_RemovePropById(object, nullptr, id);
            // The children of a registry come from its former content, so they go as well. The
            // first child is asked for anew each time because the previous one no longer exists.
            if (kind != kBufferedObject)
                while (DT_Node* tree = DT_GetFirstChild(object, nullptr, 0)) DT_RemoveNode(tree, nullptr);
        }
        return listResult(list, QVSL_SUCCESS);
    }
    if (data == nullptr || size == 0) return listResult(list, QVSL_INVALID_PARAMETER);
    return listResult(list, setUserProperty(object, property, data, size) ? QVSL_SUCCESS : QVSL_DATA_PROCESSING_ERROR);
}

}
