// Copies, moves and in-place changes of nodes and records: copying a node
// with its properties and children, inserting before a sibling, removing
// single properties, changing the kind or index field of a node's id,
// writing array elements in place and copying values.
#include "tree/proptree_internal.h"

#include <cstddef>

using namespace dtree;

namespace {

// Copying rests on two functions that call each other: copyTree makes a free node and fills it,
// and copyChildren hangs copies of the source's children beneath it. Values go through copyValue,
// which demands the same type on both sides. DT_CopyNode hands the nodes to copyOne, which either
// refills a child that already has the id or links a new one. The calls that insert a node or
// change its id look for a clash among the siblings before they touch a link or an id. A path is
// resolved first, and one that leads nowhere ends the call with null or 0.
constexpr uint32_t kKindMask = 0x00FF0000u;
constexpr uint32_t kIndexMask = 0x0000FFFFu;

// A null path means the node itself. A null node comes back as null with or without a path, so
// callers need to test only the result.
DT_Node* resolve(DT_Node* node, const uint32_t* path) { return path == nullptr ? node : DT_FindNode(node, path); }

// The node itself is left out of the search, so giving it the id it already has is no clash. A
// node without a parent counts as having no siblings, even when roots are chained through
// nextSibling.
bool siblingHasId(DT_Node* node, uint32_t id) {
    if (node->parent == nullptr) return false;
    for (DT_Node* at = node->parent->firstChild; at != nullptr; at = at->nextSibling)
        if (at != node && sameId(at->record.id, id)) return true;
    return false;
}


// Appends the whole element block in one call, which works because scalar elements hold their
// values directly and no pointers.
bool copyScalarArray(DT_Record* target, const DT_Record* source, bool& noMemory) {
    const DT_ArrayHeader* header = arrayOf(source);
    if (header->count == 0) return true;
    // The product is taken in 64 bits because it can exceed 32: 0x40000001 elements of 4 bytes
    // make 0x100000004 bytes, which would wrap to 4. The next line refuses such a size.
    uint64_t bytes = static_cast<uint64_t>(header->count) * header->elementSize;
    if (bytes > UINT32_MAX) return false;
    return insertArrayItem(target, UINT32_MAX, header->data, static_cast<uint32_t>(bytes), noMemory) != 0;
}

// Fills an empty array record with copies of the source's elements.
bool copyArrayElements(DT_Record* target, const DT_Record* source, bool& noMemory) {
    const DT_ArrayHeader* header = arrayOf(source);
    Kind kind = kindOf(typeOf(source->id));
    if (kind == Kind::Scalar) return copyScalarArray(target, source, noMemory);
    for (uint32_t i = 0; i < header->count; ++i) {
        const unsigned char* element =
            static_cast<const unsigned char*>(header->data) + static_cast<size_t>(i) * header->elementSize;
        if (kind == Kind::Binary) {
            DT_Binary block = load<DT_Binary>(element);
            // Empty blocks are skipped, not copied as empty elements, so the copy can have fewer
            // elements than the source and later ones move down.
            if (block.length == 0 || block.data == nullptr) continue;
            if (insertArrayItem(target, UINT32_MAX, block.data, block.length, noMemory) == 0) return false;
        } else {
            const void* text = load<const void*>(element);
            // Null texts are skipped too: a source of "a", null, "b" gives a copy of two elements,
            // with "b" at index 1 instead of 2.
            if (text == nullptr) continue;
            if (insertArrayItem(target, UINT32_MAX, text, 0, noMemory) == 0) return false;
        }
    }
    return true;
}

// Returns 1 when the copy is done or there is nothing to copy, and 0 on a null record, a type
// mismatch or a failed copy. The target's id is never written, so only the value changes.
int copyValue(DT_Record* target, const DT_Record* source) {
    if (target == nullptr || source == nullptr) return 0;
    // XOR leaves the differing bits, and the mask keeps just the array flag and the type field.
    // Records whose ids differ elsewhere can still copy values to each other.
    if (((target->id ^ source->id) & (DT_ARRAY_FLAG | (DT_TYPE_MASK << DT_TYPE_SHIFT))) != 0) return 0;
    // This must come before the branches below, since several of them free the target's value,
    // which here is also the source.
    if (target == source) return 1;
    bool noMemory = false;
    if (isArray(source->id)) {
        // A source array that cannot hold elements counts as success and leaves the target's value
        // as it was.
        if (!usableArray(source)) return 1;
        // Built beside the target, swapped in only when whole.
        alignas(DT_ArrayHeader) unsigned char room[sizeof(uint32_t) + sizeof(DT_ArrayHeader) + 8];
        // A temporary record on the stack: the id, then the array header that arrayOf finds
        // directly behind it. It has no link in front of it, so it must not be passed to
        // DT_GetNextProp or DT_GetPropNode.
        DT_Record* fresh = reinterpret_cast<DT_Record*>(room);
        fresh->id = source->id & DT_ID_MASK;
        DT_InitArray(fresh);
        // Set after DT_InitArray has prepared the header and before the first element goes in.
        arrayOf(fresh)->growStep = arrayOf(source)->growStep;
        if (!copyArrayElements(fresh, source, noMemory)) {
            // Only the partly built array is freed here; the target has not been touched yet and
            // keeps its old elements.
            DT_FreeValue(fresh);
            return 0;
        }
        DT_FreeValue(target);
        // Moves the header, and with it the element storage, into the target. The temporary record
        // must not be freed after this, or the target would point at released memory.
        store(valueOf(target), load<DT_ArrayHeader>(valueOf(fresh)));
        return 1;
    }
    uint32_t type = typeOf(source->id);
    const unsigned char* slot = valueOf(source);
    switch (kindOf(type)) {
    case Kind::Scalar: {
        // Values of 1, 2 or 4 bytes travel inside the word itself. For any other width the word
        // carries the address of the source's value instead.
        uint32_t width = scalarSize(type);
        DT_Word word;
        if (width == 1) word = slot[0];
        else if (width == 2) word = load<uint16_t>(slot);
        else if (width == 4) word = load<uint32_t>(slot);
        else word = reinterpret_cast<DT_Word>(slot);
        return setValue(target, word, width, noMemory) != 0 ? 1 : 0;
    }
    case Kind::String:
    case Kind::WideString: {
        const void* text = load<const void*>(slot);
        // A null text empties the target, so that the copy ends up without a value like its
        // source.
        if (text == nullptr) {
            DT_FreeValue(target);
            return 1;
        }
        setValue(target, reinterpret_cast<DT_Word>(text), 0, noMemory);
        // Success is judged by noMemory alone; the count returned by setValue is not looked at, so
        // a 0 from it does not by itself count as failure.
        return noMemory ? 0 : 1;
    }
    case Kind::Binary: {
        DT_Binary block = load<DT_Binary>(slot);
        // Either a null pointer or a zero length marks the block as empty, and the target is
        // emptied to match.
        if (block.data == nullptr || block.length == 0) {
            DT_FreeValue(target);
            return 1;
        }
        setValue(target, reinterpret_cast<DT_Word>(block.data), block.length, noMemory);
        return noMemory ? 0 : 1;
    }
    default:
        // Types that carry no value have nothing to copy, so matching types are enough for
        // success.
        return 1;
    }
}

// Frees a node's children and every value it holds, keeping the node, its
// own record's id and its self property.
void emptyNode(DT_Node* node) {
    while (node->firstChild != nullptr) DT_RemoveNode(node->firstChild, nullptr);
    // Points at the link that leads to the current property, so an entry can be cut out without
    // remembering the one before it. After a removal the link stays put and already leads to the
    // next entry.
    DT_Property** link = &node->firstProp;
    while (*link != nullptr) {
        DT_Property* property = *link;
        // The self property has to survive: DT_GetNextProp stops at it and DT_GetPropNode reads
        // the node's address from it.
        if (sameId(property->record.id, DT_ID_SELF)) {
            link = &property->next;
            continue;
        }
        *link = property->next;
        DT_FreeValue(&property->record);
        release(property);
    }
    DT_FreeValue(&node->record);
    // The id still says array, so the freed record needs a fresh header before elements can be
    // copied into it.
    if (isArray(node->record.id)) DT_InitArray(&node->record);
}

// Starting from the node's own record, DT_GetNextProp yields the first property and ends before
// the self property. The source's self property, which holds the source's address, is therefore
// never copied. Both callers pass a target that has only its own self property left.
bool copyProps(DT_Node* target, DT_Node* source) {
    for (DT_Record* record = DT_GetNextProp(&source->record); record != nullptr; record = DT_GetNextProp(record)) {
        DT_Record* copy = DT_GetProp(target, nullptr, record->id);
        // Created with an empty value first; copyValue then fills it. DT_AddProp places each one
        // ahead of the self property, which keeps the source's order.
        if (copy == nullptr) copy = DT_AddProp(target, nullptr, record->id, 0, 0);
        if (copy == nullptr || !copyValue(copy, record)) return false;
    }
    return true;
}

// Declared ahead because copyChildren and copyTree call each other.
DT_Node* copyTree(DT_Node* source, bool withChildren);

// Stops at the first child that cannot be copied. Children linked before that stay under the
// target, and copyTree removes them together with its unfinished node.
bool copyChildren(DT_Node* target, DT_Node* source) {
    for (DT_Node* child = source->firstChild; child != nullptr; child = child->nextSibling) {
        DT_Node* copy = copyTree(child, true);
        if (copy == nullptr) return false;
        DT_LinkChild(target, copy);
    }
    return true;
}

// A free copy of a node (record, properties, children when asked).
DT_Node* copyTree(DT_Node* source, bool withChildren) {
    // Made without a parent, so an unfinished copy is never reachable from the destination tree.
    DT_Node* copy = DT_AddNode(nullptr, nullptr, source->record.id, 0, 0);
    if (copy == nullptr) return nullptr;
    if (!copyValue(&copy->record, &source->record) || !copyProps(copy, source) ||
        (withChildren && !copyChildren(copy, source))) {
        DT_RemoveNode(copy, nullptr);
        return nullptr;
    }
    return copy;
}

// One node copied under dest: into an existing child of the same id (emptied
// first), else as a new last child (or a free root for a null dest).
DT_Node* copyOne(DT_Node* dest, DT_Node* source, bool withChildren) {
    DT_Node* existing = nullptr;
    if (dest != nullptr) {
        for (DT_Node* at = dest->firstChild; at != nullptr; at = at->nextSibling)
            if (sameId(at->record.id, source->record.id)) existing = at;
    }
    // When the match is the source itself, it must not be emptied, since that would destroy what
    // is about to be copied. The copy is then built apart and linked as a further child.
    if (existing != nullptr && existing != source) {
        emptyNode(existing);
        if (!copyValue(&existing->record, &source->record) || !copyProps(existing, source) ||
            (withChildren && !copyChildren(existing, source)))
            return nullptr;
        return existing;
    }
    DT_Node* copy = copyTree(source, withChildren);
    if (copy != nullptr && dest != nullptr) DT_LinkChild(dest, copy);
    return copy;
}

} // namespace

extern "C" {

int DT_CopyValue(DT_Record* target, const DT_Record* source) { return copyValue(target, source); }

// Returns the first copy made, or dest when DT_COPY_SKIP_SELF is set. A null return can come after
// some nodes have already been copied, because earlier copies are not undone.
DT_Node* DT_CopyNode(DT_Node* dest, const uint32_t* path, DT_Node* source, uint32_t flags) {
    if (source == nullptr) return nullptr;
    if (dest != nullptr) {
        dest = resolve(dest, path);
        if (dest == nullptr) return nullptr;
        for (DT_Node* at = dest; at != nullptr; at = at->parent)
            if (at == source) return nullptr;  // a copy into its own subtree would never end
    }
    bool withChildren = (flags & DT_COPY_NO_CHILDREN) == 0;
    DT_Node* first = nullptr;
    DT_Node* lastRoot = nullptr;
    // Without DT_COPY_SIBLINGS the loop runs once. With it, the walk goes from the source to the
    // end of its chain, and siblings ahead of the source are not visited.
    for (DT_Node* at = source; at != nullptr; at = (flags & DT_COPY_SIBLINGS) ? at->nextSibling : nullptr) {
        if (flags & DT_COPY_SKIP_SELF) {
            // With the node itself left out, its children need a dest to be linked under. If
            // DT_COPY_NO_CHILDREN is set as well, nothing is copied and dest is returned.
            if (dest == nullptr) return nullptr;
            if (withChildren)
                for (DT_Node* child = at->firstChild; child != nullptr; child = child->nextSibling) {
                    DT_Node* copy = copyOne(dest, child, true);
                    if (copy == nullptr) return nullptr;
                    if (first == nullptr) first = copy;
                }
            continue;
        }
        DT_Node* copy = copyOne(dest, at, withChildren);
        if (copy == nullptr) return nullptr;
        // Without a dest the copies become a chain of roots, joined by nextSibling and with null
        // parents; the caller reaches them all from the first.
        if (dest == nullptr && lastRoot != nullptr) lastRoot->nextSibling = copy;
        if (dest == nullptr) lastRoot = copy;
        if (first == nullptr) first = copy;
    }
    return (flags & DT_COPY_SKIP_SELF) ? dest : first;
}

// The node must have a parent, so nothing can be inserted before a root. All refusals come before
// the detach and leave newNode where it was.
DT_Node* DT_InsertNodeBefore(DT_Node* node, const uint32_t* path, DT_Node* newNode) {
    node = resolve(node, path);
    if (node == nullptr || newNode == nullptr || newNode == node || node->parent == nullptr) return nullptr;
    DT_Node* parent = node->parent;
    // Refuses a newNode that lies above the insertion point, which would otherwise become its own
    // descendant.
    for (DT_Node* at = parent; at != nullptr; at = at->parent)
        if (at == newNode) return nullptr;
    // newNode is skipped in the id check so that it can be moved within its own parent.
    for (DT_Node* at = parent->firstChild; at != nullptr; at = at->nextSibling)
        if (at != newNode && sameId(at->record.id, newNode->record.id)) return nullptr;
    // Detaching must come before firstChild is read: newNode may be the parent's first child, and
    // the search below has to run on the list without it.
    DT_DetachNode(newNode, nullptr);
    newNode->parent = parent;
    newNode->nextSibling = node;
    if (parent->firstChild == node) {
        parent->firstChild = newNode;
    } else {
        DT_Node* before = parent->firstChild;
        while (before->nextSibling != node) before = before->nextSibling;
        before->nextSibling = newNode;
    }
    return newNode;
}

// Finds the property by the record's address, not its id, so a record belonging to another node
// gives 0. The node's own record is refused because it is part of the node's block.
int DT_RemovePropRecord(DT_Node* node, const uint32_t* path, DT_Record* record) {
    node = resolve(node, path);
    if (node == nullptr || record == nullptr || record == &node->record) return 0;
    for (DT_Property** link = &node->firstProp; *link != nullptr; link = &(*link)->next) {
        DT_Property* property = *link;
        if (&property->record != record) continue;
        if (sameId(property->record.id, DT_ID_SELF)) return 0;
        *link = property->next;
        DT_FreeValue(&property->record);
        release(property);
        return 1;
    }
    return 0;
}

int DT_RemovePropById(DT_Node* node, const uint32_t* path, uint32_t id) {
    // Rejected before the search: DT_GetProp takes a zero number or DT_ID_OWN as the node's own
    // record, and the self property must stay.
    if ((id & DT_NUMBER_MASK) == 0 || sameId(id, DT_ID_SELF) || sameId(id, DT_ID_OWN)) return 0;
    node = resolve(node, path);
    if (node == nullptr) return 0;
    for (DT_Property* property = node->firstProp; property != nullptr; property = property->next)
        if (sameId(property->record.id, id)) return DT_RemovePropRecord(node, nullptr, &property->record);
    return 0;
}

// Replaces bits 16 to 23 of the id: 0x00050003 with kind 7 becomes 0x00070003. Descendants follow
// unless DT_COPY_NO_CHILDREN is set.
int DT_SetNodeKind(DT_Node* node, const uint32_t* path, uint32_t kind, uint32_t flags) {
    node = resolve(node, path);
    if (node == nullptr) return 0;
    uint32_t id = (node->record.id & ~kKindMask) | ((kind & 0xFFu) << 16);
    if (siblingHasId(node, id)) return 0;
    node->record.id = id & DT_ID_MASK;
    int ok = 1;
    if ((flags & DT_COPY_NO_CHILDREN) == 0)
        for (DT_Node* child = node->firstChild; child != nullptr; child = child->nextSibling)
            ok &= DT_SetNodeKind(child, nullptr, kind, flags);
    return ok;
}

// Replaces the low 16 bits and drops higher bits of index: 0x00050003 with index 0x12345 becomes
// 0x00052345. Children keep their ids.
int DT_SetNodeIndex(DT_Node* node, const uint32_t* path, uint32_t index) {
    node = resolve(node, path);
    if (node == nullptr) return 0;
    uint32_t id = (node->record.id & ~kIndexMask) | (index & kIndexMask);
    if (siblingHasId(node, id)) return 0;
    node->record.id = id & DT_ID_MASK;
    return 1;
}

// Returns the bytes written for scalars, and what insertArrayItem reports for texts and binary
// values. A position equal to the count appends; anything beyond it is refused.
uint32_t DT_SetArrayItems(DT_Record* record, uint32_t position, const void* data, uint32_t size) {
    if (data == nullptr || !usableArray(record)) return 0;
    DT_ArrayHeader* header = arrayOf(record);
    if (position > header->count) return 0;
    bool noMemory = false;
    Kind kind = kindOf(typeOf(record->id));
    if (kind == Kind::Scalar) {
        uint32_t width = header->elementSize;
        // Only whole elements count: 10 bytes of 4-byte elements give 2, and the last 2 bytes are
        // ignored.
        uint32_t n = size / width;
        if (n == 0) return 0;
        // Splits the data at the array's end. With 5 elements, position 3 and 4 new ones, 2
        // overwrite elements 3 and 4 and the other 2 are appended.
        uint32_t inPlace = header->count - position < n ? header->count - position : n;
        std::memcpy(static_cast<unsigned char*>(header->data) + static_cast<size_t>(position) * width, data,
                    static_cast<size_t>(inPlace) * width);
        uint32_t written = inPlace * width;
        if (inPlace < n) {
            uint32_t appended = insertArrayItem(record, UINT32_MAX, static_cast<const unsigned char*>(data) + written,
                                                (n - inPlace) * width, noMemory);
            // The elements overwritten so far stay, so a failed append reports just their bytes.
            if (appended == 0) return written;
            written += appended;
        }
        return written;
    }
    // Texts and binary values: the new element goes in first, the old one
    // leaves only when that worked.
    uint32_t written = insertArrayItem(record, position, data, size, noMemory);
    if (written == 0) return 0;
    header = arrayOf(record);
    // The insertion pushed the old element to position + 1. If the call appended at the end,
    // nothing lies there and nothing is to be removed.
    if (position + 1 < header->count) {
        unsigned char* old = static_cast<unsigned char*>(header->data) +
                             static_cast<size_t>(position + 1) * header->elementSize;
        if (kind == Kind::Binary) release(load<DT_Binary>(old).data);
        else release(load<void*>(old));
        // Counts the elements behind the old one. Replacing element 1 of 3 gives a count of 4
        // after the insertion, so 4 - 1 - 2 = 1 element moves down.
        size_t tail = static_cast<size_t>(header->count - position - 2) * header->elementSize;
        if (tail != 0) std::memmove(old, old + header->elementSize, tail);
        --header->count;
    }
    return written;
}

}

// Links without any check for cycles or equal ids, which is left to the callers. The child's
// nextSibling is overwritten, so it must already be out of any other list.
void DT_LinkChild(DT_Node* parent, DT_Node* child) {
    child->parent = parent;
    child->nextSibling = nullptr;
    if (parent->firstChild == nullptr) {
        parent->firstChild = child;
        return;
    }
    DT_Node* last = parent->firstChild;
    while (last->nextSibling != nullptr) last = last->nextSibling;
    last->nextSibling = child;
}
