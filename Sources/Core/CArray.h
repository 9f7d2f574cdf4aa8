// Growable arrays.
//
// CArray<T, InlineBytes> keeps its first elements inside the array object (32 bytes: four pointers or
// eight 32-bit values) and moves to a pool block when they no longer fit. Capacities grow only by
// n -> 2n + 1 (1, 3, 7, 15, ...). Elements are plain values or pointers: moving the storage copies
// bytes, and the array constructs or destroys no element itself.
//
// CPtrArray<T> is a CArray<T*> that owns its non-null elements and deletes them last first.
#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CSmallBlockAllocator.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qor {

template <class T, int InlineBytes = 32>
class CArray : public CCheckedObject {
    static_assert(std::is_trivially_copyable_v<T>, "CArray elements are plain values or pointers");
    static_assert(InlineBytes > 0, "the inline storage needs a size");
    static_assert(alignof(T) <= 16, "pool blocks are 16-byte aligned");

public:
    CArray() = default;
    ~CArray() { releaseStorage(); }

    // Copies hold the same elements (bytes) in storage of their own.
    CArray(const CArray& other) : CCheckedObject() { copyFrom(other); }
    CArray& operator=(const CArray& other) {
        if (this != &other) {
            m_count = 0;
            copyFrom(other);
        }
        return *this;
    }
    // Moves take over a heap block; inline elements are copied. The source is left empty.
    CArray(CArray&& other) noexcept : CCheckedObject() { takeFrom(other); }
    CArray& operator=(CArray&& other) noexcept {
        if (this != &other) {
            releaseStorage();
            takeFrom(other);
        }
        return *this;
    }

    int count() const { return m_count; }
    int capacity() const { return m_capacity; }
    bool isEmpty() const { return m_count == 0; }
    // True while the elements live inside the array object.
    bool isInline() const { return m_data == inlineData(); }
    T* data() { return m_data; }
    const T* data() const { return m_data; }

    // Address of an element; the index is not checked.
    T* at(int index) { return m_data + index; }
    const T* at(int index) const { return m_data + index; }
    T& operator[](int index) { return m_data[index]; }
    const T& operator[](int index) const { return m_data[index]; }

    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }

    // The storage step of every growing operation: the inline storage while capacity elements fit
    // in it, else a pool block.
    void setCapacity(int capacity) {
        const uint64_t bytes = uint64_t(capacity) * sizeof(T);
        T* inlineStorage = inlineData();
        if (bytes <= uint64_t(InlineBytes)) {
            if (!m_data) {
                m_data = inlineStorage;
            } else if (m_data != inlineStorage) {
                std::memcpy(static_cast<void*>(inlineStorage), m_data, bytes);
                CSmallBlockAllocator::release(m_data);
                m_data = inlineStorage;
            }
        } else if (!m_data) {
            m_data = static_cast<T*>(CSmallBlockAllocator::allocate(bytes));
        } else if (m_data == inlineStorage) {
            T* block = static_cast<T*>(CSmallBlockAllocator::allocate(bytes));
            std::memcpy(static_cast<void*>(block), inlineStorage, uint64_t(m_capacity) * sizeof(T));
            m_data = block;
        } else {
            m_data = static_cast<T*>(CSmallBlockAllocator::reallocate(m_data, bytes));
        }
        m_capacity = capacity;
    }

    // Adds one element at the end and returns the stored element.
    T& append(const T& element) {
        const T value = element; // the argument may live in the storage about to move
        if (m_count == m_capacity) setCapacity(grown(m_capacity));
        T* slot = m_data + m_count;
        std::memcpy(static_cast<void*>(slot), &value, sizeof(T));
        ++m_count;
        return *slot;
    }

    // Makes the count n. New slots of a pointer array are null; other new slots are left for the
    // caller to fill. Dropped elements are not destroyed.
    void setCount(int n) {
        if (n < 0) n = 0;
        if (n == m_count) return;
        if (n > m_capacity) {
            int m = m_capacity;
            while (m < n)
                m = grown(m);
            setCapacity(m);
        }
        if constexpr (std::is_pointer_v<T>) {
            while (m_count < n)
                m_data[m_count++] = nullptr;
        }
        m_count = n;
    }

    // Inserts before index (0 to count), shifting the rest up.
    T& insertAt(int index, const T& element) {
        const T value = element;
        if (m_count == m_capacity) setCapacity(grown(m_capacity));
        T* slot = m_data + index;
        std::memmove(static_cast<void*>(slot + 1), slot, uint64_t(m_count - index) * sizeof(T));
        std::memcpy(static_cast<void*>(slot), &value, sizeof(T));
        ++m_count;
        return *slot;
    }

    // Removes the element at index, shifting the rest down. The element is not destroyed.
    void removeAt(int index) {
        T* slot = m_data + index;
        std::memmove(static_cast<void*>(slot), slot + 1, uint64_t(m_count - index - 1) * sizeof(T));
        --m_count;
    }

protected:
    // 2n + 1, or an orderly stop when that no longer fits a count.
    static int grown(int capacity) {
        const int64_t next = 2 * int64_t(capacity) + 1;
        if (next > INT32_MAX) CSmallBlockAllocator::outOfMemory(uint64_t(next) * sizeof(T));
        return int(next);
    }

    T* inlineData() { return reinterpret_cast<T*>(m_inline); }
    const T* inlineData() const { return reinterpret_cast<const T*>(m_inline); }

    // Gives a heap block back and returns to the state of a new array. The count is not touched.
    void releaseStorage() {
        if (m_data && m_data != inlineData()) CSmallBlockAllocator::release(m_data);
        m_data = nullptr;
        m_capacity = 0;
    }

    int32_t m_count = 0;
    alignas(T) unsigned char m_inline[InlineBytes];
    T* m_data = nullptr;
    int32_t m_capacity = 0;

private:
    void copyFrom(const CArray& other) {
        setCount(other.m_count);
        if (other.m_count > 0)
            std::memcpy(static_cast<void*>(m_data), other.m_data, uint64_t(other.m_count) * sizeof(T));
    }

    void takeFrom(CArray& other) {
        if (other.m_data && other.m_data == other.inlineData()) {
            std::memcpy(m_inline, other.m_inline, sizeof m_inline);
            m_data = inlineData();
        } else {
            m_data = other.m_data;
        }
        m_count = other.m_count;
        m_capacity = other.m_capacity;
        other.m_data = nullptr;
        other.m_count = 0;
        other.m_capacity = 0;
    }
};

// An array of owned pointers: clearing or destroying it deletes the non-null elements, the last
// first; each element's destructor sees the array already shortened.
template <class T>
class CPtrArray : public CArray<T*> {
    using Base = CArray<T*>;

public:
    CPtrArray() = default;
    ~CPtrArray() { clearOwned(); }
    CPtrArray(const CPtrArray&) = delete;
    CPtrArray& operator=(const CPtrArray&) = delete;

    // Appends a newly created default element.
    T* appendNew() {
        T* element = new T();
        Base::append(element);
        return element;
    }

    // Deletes every element, the last first, and keeps the storage.
    void deleteElements() {
        while (this->m_count > 0) {
            --this->m_count;
            T* element = this->m_data[this->m_count];
            if (element) delete element;
        }
    }

    // Deletes every element and gives the heap storage back; the array is then like a new one.
    void clearOwned() {
        deleteElements();
        this->releaseStorage();
    }
};

} // namespace qor
