// The engine's growable array of untyped pointers. It never owns what its
// elements point to; destroying it frees only its slots (deleteAll frees
// the elements when they are the engine's plain blocks).
//
// Indexes are not range-checked on element access (getAt, elementAt, setAt):
// callers keep them below getSize(). Operations that allocate report failure
// by their result and leave the array as it was.
#ifndef LYR_CORE_PTR_ARRAY_H
#define LYR_CORE_PTR_ARRAY_H

#include <cstdint>

class PtrArray {
public:
    PtrArray() = default;
    ~PtrArray();
    PtrArray(const PtrArray&) = delete;
    PtrArray& operator=(const PtrArray&) = delete;

    // Sets the count to newCount, growing the slots when needed; new slots are
    // null. A growStep other than -1 is stored first (0 = choose by size).
    bool setSize(int32_t newCount, int32_t growStep = -1);
    int32_t getSize() const { return m_count; }
    int32_t getUpperBound() const { return m_count - 1; }
    int32_t getCapacity() const { return m_capacity; }
    void removeAll() { setSize(0); }

    void* getAt(int32_t index) const { return m_data[index]; }
    void** elementAt(int32_t index) { return &m_data[index]; }
    void setAt(int32_t index, void* value) { m_data[index] = value; }
    // Stores at index, growing the count to index + 1 first when needed.
    bool setAtGrow(int32_t index, void* value);
    // Appends value; returns its index, or -1 when the array cannot grow.
    int32_t add(void* value);

    // Opens n slots at index holding value. At or beyond the count the array
    // grows to index + n, the slots up to index being null.
    bool insertAt(int32_t index, void* value, int32_t n = 1);
    // Opens slots at index as above and copies other's elements into them.
    bool insertAt(int32_t index, const PtrArray& other);
    // Removes n elements from index on; the capacity stays.
    void removeAt(int32_t index, int32_t n = 1);
    // Adds other's elements at the end; returns the old count, or -1.
    int32_t append(const PtrArray& other);
    bool copy(const PtrArray& other);
    // Shrinks the slots to exactly the count.
    void freeExtra();
    // Frees every element as a plain engine block (allocated as an array of
    // bytes), from the last to the first, and empties the array.
    void deleteAll();

private:
    bool grow(int32_t newCount);
    bool openSlots(int32_t index, int32_t n);

    // The field order is part of the engine's data layout.
    void** m_data = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    int32_t m_growStep = 0;
};

#endif
