/*
 * Keeps a block of pointer slots in which the count and the capacity are tracked apart. Growth
 * goes through setSize, which reuses spare capacity or calls grow for a larger block, and the
 * inserting and appending methods build on it. Slots past the count may hold old pointers, so they
 * are cleared when the count takes them in again, not when they are given up. Counts are checked
 * by subtracting from kMaxCount, which keeps the sums from overflowing.
 */
#include "core/ptr_array.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The largest count whose slots can be sized without overflow.
const int32_t kMaxCount = int32_t(std::numeric_limits<int32_t>::max() / sizeof(void*));

void** allocateSlots(int32_t n) {
    return static_cast<void**>(std::malloc(size_t(n) * sizeof(void*)));
}

void clearSlots(void** from, int32_t n) {
    if (n > 0) std::memset(from, 0, size_t(n) * sizeof(void*));
}

// An eighth of the count, held between 4 and 1024: a count of 10 gives 4, 100 gives 12, 20000
// gives 1024.
int32_t automaticStep(int32_t count) {
    int32_t step = count / 8;
    if (step < 4) return 4;
    if (step > 1024) return 1024;
    return step;
}

}  // namespace

PtrArray::~PtrArray() { std::free(m_data); }

bool PtrArray::setSize(int32_t newCount, int32_t growStep) {
    // Stored before the range check, so the new step is kept even when the call fails.
    if (growStep != -1) m_growStep = growStep;
    if (newCount < 0 || newCount > kMaxCount) return false;
    if (newCount == 0) {
        std::free(m_data);
        m_data = nullptr;
        m_count = m_capacity = 0;
        return true;
    }
    if (m_data == nullptr) {
        m_data = allocateSlots(newCount);
        if (m_data == nullptr) {
            m_count = m_capacity = 0;
            return false;
        }
        clearSlots(m_data, newCount);
        m_count = m_capacity = newCount;
        return true;
    }
    if (newCount <= m_capacity) {
        // These slots may still hold pointers from before a shrink or a removeAt.
        if (newCount > m_count) clearSlots(m_data + m_count, newCount - m_count);
        m_count = newCount;
        return true;
    }
    return grow(newCount);
}

// With count and capacity 100 and an automatic step of 12, a request for 101 allocates 112 slots
// and a request for 200 exactly 200. The old block is freed only after the new one is filled, so a
// failed allocation changes nothing.
bool PtrArray::grow(int32_t newCount) {
    int32_t step = m_growStep > 0 ? m_growStep : automaticStep(m_count);
    int32_t capacity = newCount;
    if (m_capacity <= kMaxCount - step && m_capacity + step > newCount) capacity = m_capacity + step;
    void** data = allocateSlots(capacity);
    if (data == nullptr) return false;
    std::memcpy(data, m_data, size_t(m_count) * sizeof(void*));
    clearSlots(data + m_count, newCount - m_count);
    std::free(m_data);
    m_data = data;
    m_count = newCount;
    m_capacity = capacity;
    return true;
}

bool PtrArray::setAtGrow(int32_t index, void* value) {
    if (index < 0) return false;
    if (index >= m_count) {
        // The first test keeps index + 1 from overflowing.
        if (index == std::numeric_limits<int32_t>::max() || !setSize(index + 1)) return false;
    }
    m_data[index] = value;
    return true;
}

int32_t PtrArray::add(void* value) {
    int32_t index = m_count;
    return setAtGrow(index, value) ? index : -1;
}

// With 5 elements, index 2 and n = 3, the last three move to slots 5 to 7 and the count becomes 8.
// The opened slots still hold old values there, so the caller must write all of them.
bool PtrArray::openSlots(int32_t index, int32_t n) {
    if (index < 0 || n < 0 || index > kMaxCount - n) return false;
    if (index >= m_count) return setSize(index + n);
    int32_t oldCount = m_count;
    if (m_count > kMaxCount - n || !setSize(m_count + n)) return false;
    std::memmove(m_data + index + n, m_data + index, size_t(oldCount - index) * sizeof(void*));
    return true;
}

bool PtrArray::insertAt(int32_t index, void* value, int32_t n) {
    if (n <= 0) return n == 0;
    if (!openSlots(index, n)) return false;
    for (int32_t i = 0; i < n; ++i) m_data[index + i] = value;
    return true;
}

bool PtrArray::insertAt(int32_t index, const PtrArray& other) {
    if (other.m_count == 0) return true;
    // Opening the slots would shift the very elements being copied, so they are taken from a
    // snapshot.
    if (&other == this) {
        PtrArray snapshot;
        return snapshot.copy(*this) && insertAt(index, snapshot);
    }
    if (!openSlots(index, other.m_count)) return false;
    std::memcpy(m_data + index, other.m_data, size_t(other.m_count) * sizeof(void*));
    return true;
}

void PtrArray::removeAt(int32_t index, int32_t n) {
    if (index < 0 || n <= 0 || index > m_count || n > m_count - index) return;
    std::memmove(m_data + index, m_data + index + n, size_t(m_count - index - n) * sizeof(void*));
    m_count -= n;
}

int32_t PtrArray::append(const PtrArray& other) {
    int32_t oldCount = m_count;
    int32_t n = other.m_count;
    if (n == 0) return oldCount;
    // n was read beforehand, because for a self-append this call also changes other's count.
    if (oldCount > kMaxCount - n || !setSize(oldCount + n)) return -1;
    // other may be this array, whose slots may just have moved.
    std::memcpy(m_data + oldCount, other.m_data, size_t(n) * sizeof(void*));
    return oldCount;
}

bool PtrArray::copy(const PtrArray& other) {
    if (&other == this) return true;
    if (!setSize(other.m_count)) return false;
    if (m_count > 0) std::memcpy(m_data, other.m_data, size_t(m_count) * sizeof(void*));
    return true;
}

void PtrArray::freeExtra() {
    if (m_capacity <= m_count) return;
    if (m_count == 0) {
        std::free(m_data);
        m_data = nullptr;
        m_capacity = 0;
        return;
    }
    void** data = allocateSlots(m_count);
    // Failing to shrink is harmless: the larger block stays in use.
    if (data == nullptr) return;
    std::memcpy(data, m_data, size_t(m_count) * sizeof(void*));
    std::free(m_data);
    m_data = data;
    m_capacity = m_count;
}

void PtrArray::deleteAll() {
    // Null elements are allowed, as delete[] ignores them.
    for (int32_t i = m_count - 1; i >= 0; --i) delete[] static_cast<uint8_t*>(m_data[i]);
    removeAll();
}
