// Nodes, paths and property chains.
#include "tree/proptree_internal.h"

#include <cstddef>

using namespace dtree;

namespace {

// Keeps trees in which nodes are joined by parent, first child and next sibling, and each node has
// a chain of properties ending in a self property that holds the node's address. Calls with a path
// go through DT_FindNode, which follows ids downwards until an element that is zero under
// DT_ID_MASK. New properties go in ahead of the last entry, because DT_GetNextProp and
// DT_GetPropNode count on the self property being last. Adding and attaching check ids before
// linking, and removal detaches a subtree before freeing it.
bool pathEnds(uint32_t element) { return (element & DT_ID_MASK) == 0; }

// Applies an optional path. A path that is given but leads nowhere gives
// null, so that a call never falls back to acting on something else.
DT_Node* resolve(DT_Node* node, const uint32_t* path) {
    if (path == nullptr) return node;
    return DT_FindNode(node, path);
}

// Gives the first match in sibling order, or null when no child has the id.
DT_Node* childWithId(DT_Node* parent, uint32_t id) {
    for (DT_Node* child = parent->firstChild; child != nullptr; child = child->nextSibling)
        if (sameId(child->record.id, id)) return child;
    return nullptr;
}

// Positions count from 0, and one past the end gives null: with 3 children, position 2 is the last
// and position 3 walks off the list.
DT_Node* childAt(DT_Node* parent, uint32_t position) {
    DT_Node* child = parent->firstChild;
    while (child != nullptr && position-- != 0) child = child->nextSibling;
    return child;
}

// Needs no parent, so it also serves chains of roots. Only nodes from the given one onwards are
// tested.
bool chainHasId(DT_Node* first, uint32_t id) {
    for (DT_Node* node = first; node != nullptr; node = node->nextSibling)
        if (sameId(node->record.id, id)) return true;
    return false;
}

// The chain must not be null, since the first node is read at once.
DT_Node* lastOfChain(DT_Node* first) {
    while (first->nextSibling != nullptr) first = first->nextSibling;
    return first;
}

// Leaves the node's own nextSibling alone, so it must already be null, as it is in a zeroed new
// block or after DT_DetachNode.
void appendChild(DT_Node* parent, DT_Node* node) {
    node->parent = parent;
    if (parent->firstChild == nullptr) parent->firstChild = node;
    else lastOfChain(parent->firstChild)->nextSibling = node;
}

// True when `node` is `dest` or lies above it: attaching there would make a
// cycle and cut the subtree off from its tree.
bool isAncestorOrSelf(const DT_Node* node, const DT_Node* dest) {
    for (const DT_Node* at = dest; at != nullptr; at = at->parent)
        if (at == node) return true;
    return false;
}

// Keeps the last entry last: a chain of A and self becomes A, B, self when B is added. Only an
// empty chain takes the property as its sole entry.
void insertBeforeLast(DT_Node* node, DT_Property* property) {
    DT_Property** link = &node->firstProp;
    if (*link == nullptr) {
        *link = property;
        return;
    }
    while ((*link)->next != nullptr) link = &(*link)->next;
    property->next = *link;
    *link = property;
}

// A zeroed block holding the links and a record of the id's size.
template <typename T> T* allocWithRecord(uint32_t id) {
    // The record comes last in the block, so the size is the offset of the record plus what the
    // id's type needs, not sizeof(T). Zeroing leaves the links null.
    return static_cast<T*>(allocZeroed(offsetof(T, record) + DT_RecordSize(id)));
}

// Builds a property with its value; null when memory runs out. A value that
// is refused for its size leaves the record empty, as for nodes.
DT_Property* newProperty(uint32_t id, DT_Word value, uint32_t size) {
    DT_Property* property = allocWithRecord<DT_Property>(id);
    if (property == nullptr) return nullptr;
    bool noMemory = false;
    initRecord(&property->record, id, value, size, noMemory);
    // Only a failed allocation undoes the property. The value is freed before the block, because
    // the record that leads to it lies inside the block.
    if (noMemory) {
        DT_FreeValue(&property->record);
        release(property);
        return nullptr;
    }
    return property;
}

// Children are not freed here, so the node must have none left and must already be unlinked from
// its parent.
void freeNode(DT_Node* node) {
    DT_FreeNodeProps(node);
    release(node);
}

} // namespace

extern "C" {

DT_Node* DT_FindNode(DT_Node* node, const uint32_t* path) {
    if (node == nullptr || path == nullptr) return node;
    // The terminator is tested before the node, so an empty path returns the starting node. A
    // missing child ends the walk with null.
    for (; !pathEnds(*path) && node != nullptr; ++path) {
        // A selector lets the current node's own value choose the child: a byte value of 2 leads
        // to the third child. Nodes with any other type of value, or an array, lead to their first
        // child.
        if (sameId(*path, DT_ID_SELECTOR)) {
            uint32_t ownId = node->record.id;
            if (typeOf(ownId) == DT_TYPE_BYTE_SELECTOR && !isArray(ownId))
                node = childAt(node, valueOf(&node->record)[0]);
            else
                node = node->firstChild;
        } else {
            node = childWithId(node, *path);
        }
    }
    return node;
}

// A null parent gives a free root. Otherwise the new node becomes the last child, and an id
// already in use there is refused.
DT_Node* DT_AddNode(DT_Node* parent, const uint32_t* path, uint32_t id, DT_Word value, uint32_t size) {
    if (parent != nullptr) {
        parent = resolve(parent, path);
        if (parent == nullptr) return nullptr;
        // A path of one element and its terminator. An id that is zero under DT_ID_MASK ends the
        // path at once and finds the parent itself, so it is refused as well.
        const uint32_t lookup[2] = {id, 0};
        if (DT_FindNode(parent, lookup) != nullptr) return nullptr;
    }
    DT_Node* node = allocWithRecord<DT_Node>(id);
    if (node == nullptr) return nullptr;
    bool noMemory = false;
    initRecord(&node->record, id, value, size, noMemory);
    // The self property stores the node's address, which is how DT_GetPropNode gets from a
    // property back to its node.
    DT_Property* self = noMemory ? nullptr : newProperty(DT_ID_SELF, reinterpret_cast<DT_Word>(node), 0);
    if (self == nullptr) {
        DT_FreeValue(&node->record);
        release(node);
        return nullptr;
    }
    node->firstProp = self;
    // Linked only after everything is built, so a failed allocation leaves the parent's list
    // unchanged.
    if (parent != nullptr) appendChild(parent, node);
    return node;
}

// Frees nothing: the node keeps its children and properties, and the caller gets it back as a free
// root.
DT_Node* DT_DetachNode(DT_Node* node, const uint32_t* path) {
    node = resolve(node, path);
    if (node == nullptr) return nullptr;
    if (DT_Node* parent = node->parent) {
        // A first child is unlinked through the parent's field. Any other needs a search for its
        // predecessor, because siblings are linked forwards only.
        if (parent->firstChild == node) {
            parent->firstChild = node->nextSibling;
        } else {
            DT_Node* before = parent->firstChild;
            while (before != nullptr && before->nextSibling != node) before = before->nextSibling;
            if (before != nullptr) before->nextSibling = node->nextSibling;
        }
        node->parent = nullptr;
    }
    node->nextSibling = nullptr;
    return node;
}

// With DT_SIBLING_MODE, dest is a node of the level to join, otherwise the new parent. A null dest
// merely detaches the node and returns it.
DT_Node* DT_AttachNode(DT_Node* dest, const uint32_t* path, DT_Node* node, uint32_t flags) {
    if (node == nullptr) return nullptr;
    if (dest != nullptr) {
        dest = resolve(dest, path);
        if (dest == nullptr || isAncestorOrSelf(node, dest)) return nullptr;
    }
    uint32_t id = node->record.id;
    bool siblingMode = (flags & DT_SIBLING_MODE) != 0;
    if (dest != nullptr) {
        // A node that is already a child of dest finds its own id here and is refused too, so this
        // call does not move a child to the end of its list.
        if (!siblingMode && childWithId(dest, id) != nullptr) return nullptr;
        if (siblingMode && chainHasId(dest->parent ? dest->parent->firstChild : dest, id)) return nullptr;
    }
    // Comes after all the checks, so a refused node stays in its old place.
    DT_DetachNode(node, nullptr);
    if (dest == nullptr) return node;
    if (siblingMode) {
        lastOfChain(dest)->nextSibling = node;
        // For a chain of roots this is null, which keeps the attached node a root as well.
        node->parent = dest->parent;
    } else {
        appendChild(dest, node);
    }
    return node;
}

// Releases the subtree without recursion, so that depth costs no stack:
// always descend to a leaf through first children, release it, go up.
int DT_RemoveNode(DT_Node* node, const uint32_t* path) {
    // Once detached, the node has no parent or siblings, so the walk below cannot leave its
    // subtree.
    node = DT_DetachNode(node, path);
    if (node == nullptr) return 0;
    DT_Node* at = node;
    for (;;) {
        while (at->firstChild != nullptr) at = at->firstChild;
        // Reached only when the top node has no children left; it is freed after the loop.
        if (at == node) break;
        DT_Node* parent = at->parent;
        // The leaf was reached through first children, so moving firstChild on is enough to unlink
        // it. For children A and B, with A1 under A, the order is A1, A, B, then the top node.
        parent->firstChild = at->nextSibling;
        freeNode(at);
        at = parent;
    }
    freeNode(node);
    return 1;
}

// Returns 0 when the path leads nowhere; bits outside DT_ID_MASK are cut off.
uint32_t DT_GetNodeId(DT_Node* node, const uint32_t* path) {
    node = resolve(node, path);
    return node == nullptr ? 0 : (node->record.id & DT_ID_MASK);
}

DT_Node* DT_GetParent(DT_Node* node, const uint32_t* path) {
    node = resolve(node, path);
    return node == nullptr ? nullptr : node->parent;
}

DT_Node* DT_GetNextSibling(DT_Node* node, const uint32_t* path) {
    node = resolve(node, path);
    return node == nullptr ? nullptr : node->nextSibling;
}

// Searches from the parent's first child, as there is no backward link. A first child gives null,
// and so does a root, even one in a chain.
DT_Node* DT_GetPrevSibling(DT_Node* node, const uint32_t* path) {
    node = resolve(node, path);
    if (node == nullptr || node->parent == nullptr) return nullptr;
    for (DT_Node* at = node->parent->firstChild; at != nullptr; at = at->nextSibling)
        if (at->nextSibling == node) return at;
    return nullptr;
}

// With DT_SIBLING_MODE it gives the first node of the node's own level, which needs a parent; a
// root gives null.
DT_Node* DT_GetFirstChild(DT_Node* node, const uint32_t* path, uint32_t flags) {
    node = resolve(node, path);
    if (node == nullptr) return nullptr;
    if (flags & DT_SIBLING_MODE) return node->parent == nullptr ? nullptr : node->parent->firstChild;
    return node->firstChild;
}

// With DT_SIBLING_MODE the walk starts at the node itself, so unlike DT_GetFirstChild it also
// works for roots.
DT_Node* DT_GetLastChild(DT_Node* node, const uint32_t* path, uint32_t flags) {
    node = resolve(node, path);
    if (node == nullptr) return nullptr;
    if (flags & DT_SIBLING_MODE) return lastOfChain(node);
    return node->firstChild == nullptr ? nullptr : lastOfChain(node->firstChild);
}

// The record is part of the node's block and is valid only as long as the node. Passing it to
// DT_GetNextProp starts a walk over the properties.
DT_Record* DT_GetNodeRecord(DT_Node* node, const uint32_t* path) {
    node = resolve(node, path);
    return node == nullptr ? nullptr : &node->record;
}

DT_Record* DT_AddProp(DT_Node* node, const uint32_t* path, uint32_t id, DT_Word value, uint32_t size) {
    node = resolve(node, path);
    // DT_GetProp answers a zero id or DT_ID_OWN with the node's own record, so those are refused
    // here along with ids already in the chain.
    if (node == nullptr || DT_GetProp(node, nullptr, id) != nullptr) return nullptr;
    DT_Property* property = newProperty(id, value, size);
    if (property == nullptr) return nullptr;
    insertBeforeLast(node, property);
    return &property->record;
}

DT_Record* DT_GetProp(DT_Node* node, const uint32_t* path, uint32_t id) {
    node = resolve(node, path);
    if (node == nullptr) return nullptr;
    if (pathEnds(id) || sameId(id, DT_ID_OWN)) return &node->record;
    for (DT_Property* property = node->firstProp; property != nullptr; property = property->next)
        if (sameId(property->record.id, id)) return &property->record;
    return nullptr;
}

// Reads the link stored directly in front of the record, so the record must lie inside a node or
// property; a copy held elsewhere will not do. The walk ends before the self property, which
// callers do not get to see.
DT_Record* DT_GetNextProp(DT_Record* record) {
    if (record == nullptr) return nullptr;
    DT_Property* next = *nextField(record);
    if (next == nullptr || sameId(next->record.id, DT_ID_SELF)) return nullptr;
    return &next->record;
}

DT_Node* DT_GetPropNode(DT_Record* record) {
    if (record == nullptr) return nullptr;
    DT_Property* last = *nextField(record);
    if (last == nullptr) {
        // The record may itself be the self property, or a chain's only member.
        if (!sameId(record->id, DT_ID_SELF)) return nullptr;
        return reinterpret_cast<DT_Node*>(static_cast<uintptr_t>(load<uint32_t>(valueOf(record))));
    }
    while (last->next != nullptr) last = last->next;
    if (!sameId(last->record.id, DT_ID_SELF)) return nullptr;
    return reinterpret_cast<DT_Node*>(static_cast<uintptr_t>(load<uint32_t>(valueOf(&last->record))));
}

uint32_t DT_GetPropTypeAt(DT_Node* node, const uint32_t* path, uint32_t id) {
    return DT_GetPropType(DT_GetProp(node, path, id));
}

// A zero id or DT_ID_OWN sets the node's own value. A missing property gives 0 and is not created.
uint32_t DT_SetPropValueAt(DT_Node* node, const uint32_t* path, uint32_t id, DT_Word value, uint32_t size) {
    DT_Record* record = DT_GetProp(node, path, id);
    return record == nullptr ? 0 : DT_SetPropValue(record, value, size);
}

uint32_t DT_GetPropValueAt(DT_Node* node, const uint32_t* path, uint32_t id, void* buffer, uint32_t size) {
    const DT_Record* record = DT_GetProp(node, path, id);
    return record == nullptr ? 0 : DT_GetPropValue(record, buffer, size);
}

// Frees the node's own value as well as the properties. The self property goes too, so
// DT_GetPropNode can no longer find the node from its record.
int DT_FreeNodeProps(DT_Node* node) {
    if (node == nullptr) return 0;
    DT_Property* property = node->firstProp;
    node->firstProp = nullptr;
    while (property != nullptr) {
        // Read before the release, since the link lies in the block being freed.
        DT_Property* next = property->next;
        DT_FreeValue(&property->record);
        release(property);
        property = next;
    }
    DT_FreeValue(&node->record);
    return 1;
}

}
