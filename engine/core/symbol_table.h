// The engine's global table of names: the data names and functions the
// engine publishes for base code, and the names that linked code modules
// export. Names are case-sensitive; lookups are linear, first match wins.
#ifndef LYR_CORE_SYMBOL_TABLE_H
#define LYR_CORE_SYMBOL_TABLE_H

#include <cstdint>

#include "core/ptr_array.h"

class CodeModule;

struct SymbolEntry {
    int32_t valid;        // 1 when the name copy could be made
    int32_t storageSize;  // 0 for an address; else the size of the owned block
    char* name;           // owned copy
    void* value;          // the address; for storage, the owned block
    CodeModule* owner;    // the defining module, null for the engine's own names
};

class SymbolTable {
public:
    SymbolTable() = default;
    ~SymbolTable();
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    // Registers name. An existing entry of that name is removed first and
    // message 1030 sent. With storageSize above 0 the entry owns a new zeroed
    // block of that size, whose first word receives value when value is not
    // null. Returns the entry's value (the block, or value), or null when the
    // entry cannot be made (then message 1031 is sent, except when only the
    // name copy failed).
    void* add(const char* name, void* value, CodeModule* owner, int32_t storageSize);

    // The value of the first entry named name, or null. With remove the entry
    // is also taken out and destroyed; the result then only tells found.
    void* find(const char* name, bool remove = false);

    // Removes every entry the module defined, from the last to the first.
    void removeOwnedBy(const CodeModule* module);

    // Destroys every entry.
    void clear();

    int32_t size() const { return m_entries.getSize(); }
    const SymbolEntry* entryAt(int32_t index) const {
        return static_cast<const SymbolEntry*>(m_entries.getAt(index));
    }

private:
    // A replaced entry that owns storage is kept aside rather than destroyed:
    // code linked before the replacement still addresses the old block. It
    // goes with its owner (removeOwnedBy) or with the table (clear).
    void retire(SymbolEntry* entry);

    PtrArray m_entries;
    PtrArray m_retired;
};

#endif
