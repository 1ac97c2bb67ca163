/*
 * Keeps names and their values in two pointer arrays: the live entries that lookups walk, and
 * replaced ones whose storage blocks must survive. Registering a name builds the new entry in
 * makeEntry and hands a displaced one to retire, which keeps or destroys it. An entry that leaves
 * both arrays ends in destroyEntry, where ownership is settled: the name copy and a storage block
 * are freed, a plain address is left alone.
 */
#include "core/symbol_table.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "core/base_memory.h"
#include "core/linker_messages.h"

namespace {

void destroyEntry(SymbolEntry* entry) {
    if (entry == nullptr) return;
    engineFree(entry->name);
    if (entry->storageSize > 0) engineFree(entry->value);
    delete entry;
}

// Two failures look different to add: null when the entry or its block could not be allocated, an
// entry with valid 0 when only the name copy failed.
SymbolEntry* makeEntry(const char* name, void* value, CodeModule* owner, int32_t storageSize) {
    SymbolEntry* entry = new (std::nothrow) SymbolEntry{0, 0, nullptr, value, owner};
    if (entry == nullptr) return nullptr;
    if (storageSize > 0) {
        uint8_t* block = static_cast<uint8_t*>(engineAlloc(size_t(storageSize)));
        if (block == nullptr) {
            delete entry;
            return nullptr;
        }
        std::memset(block, 0, size_t(storageSize));
        if (value != nullptr) {
            // Only the low 32 bits of value are stored, and a block shorter than 4 bytes takes
            // just the word's first bytes: storageSize 2 copies 2 of the 4.
            uint32_t word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
            std::memcpy(block, &word, storageSize < 4 ? size_t(storageSize) : 4);
        }
        entry->storageSize = storageSize;
        entry->value = block;
    }
    size_t length = std::strlen(name) + 1;
    entry->name = static_cast<char*>(engineAlloc(length));
    if (entry->name != nullptr) {
        std::memcpy(entry->name, name, length);
        entry->valid = 1;
    }
    return entry;
}

}  // namespace

SymbolTable::~SymbolTable() {
    clear();
}

void* SymbolTable::add(const char* name, void* value, CodeModule* owner, int32_t storageSize) {
    if (name == nullptr) name = "";
    for (int32_t i = 0; i < m_entries.getSize(); ++i) {
        SymbolEntry* old = static_cast<SymbolEntry*>(m_entries.getAt(i));
        if (std::strcmp(old->name, name) == 0) {
            m_entries.removeAt(i);
            retire(old);
            engineMessageCallback(engine_message::kSymbolReplaced, const_cast<char*>(name));
            // Stopping at the first hit is enough, since each add removes the older namesake and
            // so keeps live names unique.
            break;
        }
    }
    SymbolEntry* entry = makeEntry(name, value, owner, storageSize);
    if (entry != nullptr && !entry->valid) {
        destroyEntry(entry);
        return nullptr;
    }
    if (entry == nullptr || m_entries.add(entry) < 0) {
        destroyEntry(entry);
        engineMessageCallback(engine_message::kSymbolUnresolved, const_cast<char*>(name));
        return nullptr;
    }
    return entry->value;
}

void* SymbolTable::find(const char* name, bool remove) {
    if (name == nullptr) return nullptr;
    for (int32_t i = 0; i < m_entries.getSize(); ++i) {
        SymbolEntry* entry = static_cast<SymbolEntry*>(m_entries.getAt(i));
        if (std::strcmp(entry->name, name) != 0) continue;
        void* value = entry->value;
        if (remove) {
            m_entries.removeAt(i);
            destroyEntry(entry);
        }
        return value;
    }
    return nullptr;
}

void SymbolTable::retire(SymbolEntry* entry) {
    if (entry->storageSize > 0 && m_retired.add(entry) >= 0) return;
    destroyEntry(entry);
}

void SymbolTable::removeOwnedBy(const CodeModule* module) {
    for (PtrArray* list : {&m_entries, &m_retired}) {
        // Walking down means a removal cannot shift an entry that is still to be visited.
        for (int32_t i = list->getUpperBound(); i >= 0; --i) {
            SymbolEntry* entry = static_cast<SymbolEntry*>(list->getAt(i));
            // A null module would match the engine's own names, whose owner is null.
            if (entry->owner != module) continue;
            list->removeAt(i);
            destroyEntry(entry);
        }
    }
}

void SymbolTable::clear() {
    for (PtrArray* list : {&m_entries, &m_retired}) {
        for (int32_t i = 0; i < list->getSize(); ++i) destroyEntry(static_cast<SymbolEntry*>(list->getAt(i)));
        list->removeAll();
    }
}
