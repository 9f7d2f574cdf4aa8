// Root base of the framework's classes. It adds no data and no virtual functions; its class-level
// allocation operators take the memory of every derived object from the pool allocator. The global
// operators new and delete stay those of the C++ run-time.
#pragma once

#include "Core/CSmallBlockAllocator.h"

#include <cstddef>
#include <new>

namespace qor {

class CCheckedObject {
public:
    // Never return null: the pool aborts with a message when memory runs out.
    static void* operator new(std::size_t size) { return CSmallBlockAllocator::allocate(size); }
    static void* operator new[](std::size_t size) { return CSmallBlockAllocator::allocate(size); }
    static void operator delete(void* block) noexcept { CSmallBlockAllocator::release(block); }
    static void operator delete[](void* block) noexcept { CSmallBlockAllocator::release(block); }
    static void operator delete(void* block, std::size_t) noexcept { CSmallBlockAllocator::release(block); }
    static void operator delete[](void* block, std::size_t) noexcept { CSmallBlockAllocator::release(block); }

    // Pool blocks are 16-byte aligned; types that need more go to the run-time heap.
    static void* operator new(std::size_t size, std::align_val_t align) {
        return ::operator new(size, align);
    }
    static void* operator new[](std::size_t size, std::align_val_t align) {
        return ::operator new[](size, align);
    }
    static void operator delete(void* block, std::align_val_t align) noexcept {
        ::operator delete(block, align);
    }
    static void operator delete[](void* block, std::align_val_t align) noexcept {
        ::operator delete[](block, align);
    }
    static void operator delete(void* block, std::size_t, std::align_val_t align) noexcept {
        ::operator delete(block, align);
    }
    static void operator delete[](void* block, std::size_t, std::align_val_t align) noexcept {
        ::operator delete[](block, align);
    }

    // Placement forms, which the members above would otherwise hide.
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void* operator new[](std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
    static void operator delete[](void*, void*) noexcept {}

protected:
    CCheckedObject() = default;
    CCheckedObject(const CCheckedObject&) = default;
    CCheckedObject& operator=(const CCheckedObject&) = default;
    ~CCheckedObject() = default;
};

} // namespace qor
