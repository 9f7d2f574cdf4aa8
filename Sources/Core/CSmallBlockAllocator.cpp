#include "Core/CSmallBlockAllocator.h"

#include "Platform/CriticalSection.h"
#include "Platform/LockFreeList.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace qor {

namespace {

// Bytes a chunk or large block takes beyond its payload: room to align the first block to 16 bytes
// with at least 9 header bytes in front of it, plus the chunk link.
constexpr uint64_t kHeaderBytes = 25;
constexpr int32_t kSpinCount = 4000;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

// One size class. The free list comes first: it is the only part touched on the fast path, and the
// alignment keeps the lists of neighbouring classes off each other's cache lines.
struct alignas(64) CSmallBlockAllocator::SizeClass {
    sys::LockFreeList list;
    sys::LockFreeList* freeList = nullptr; // always &list
    sys::CriticalSection lock{kSpinCount}; // held only while the class is refilled
    int32_t refillMaximum = 0;
    int32_t stride = 0; // block size + 16
    uint8_t classIndex = 0;
    int32_t refillCount = 0;   // blocks the next refill carves
    uint8_t* chunks = nullptr; // newest chunk; its first 8 bytes link the one before
};

CSmallBlockAllocator::CSmallBlockAllocator() {
    initLocks();
    initSizeTable();
}

CSmallBlockAllocator::~CSmallBlockAllocator() {
    shutdown();
}

void CSmallBlockAllocator::initLocks() {
    const uint64_t bytes = sizeof(SizeClass) * kClassCount;
    void* table = std::aligned_alloc(alignof(SizeClass), bytes);
    if (!table) outOfMemory(bytes);
    m_classes = static_cast<SizeClass*>(table);
    for (int c = 0; c < kClassCount; ++c) {
        SizeClass* sc = new (&m_classes[c]) SizeClass;
        sc->freeList = &sc->list;
        sc->chunks = nullptr;
    }
}

void CSmallBlockAllocator::initSizeTable() {
    for (int c = 0; c < kClassCount; ++c) {
        SizeClass& sc = m_classes[c];
        sc.classIndex = uint8_t(c);
        sc.refillCount = 1;
        sc.stride = 16 * (c + 1) + 16;
        sc.refillMaximum = sc.stride < 2048 ? 128 : 64;
    }
}

void CSmallBlockAllocator::shutdown() {
    if (!m_classes) return;
    for (int c = kClassCount - 1; c >= 0; --c) {
        SizeClass& sc = m_classes[c];
        while (uint8_t* chunk = sc.chunks) {
            std::memcpy(&sc.chunks, chunk, sizeof(uint8_t*));
            std::free(chunk);
        }
        sc.~SizeClass();
    }
    std::free(m_classes);
    m_classes = nullptr;
}

void* CSmallBlockAllocator::allocateBlock(uint64_t size) {
    const int c = sizeClassOf(size);
    if (c < 0) return allocateLarge(size);
    SizeClass& sc = m_classes[c];
    if (sys::ListEntry* entry = sc.freeList->pop()) return entry;
    return refill(sc);
}

void CSmallBlockAllocator::releaseBlock(void* block) {
    if (!block) return;
    const int marker = markerOf(block);
    if (marker == kLargeMarker) {
        releaseLarge(block);
        return;
    }
    m_classes[marker].freeList->push(static_cast<sys::ListEntry*>(block));
}

void* CSmallBlockAllocator::reallocateBlock(void* block, uint64_t size) {
    if (!block) return allocateBlock(size);
    const uint64_t oldSize = usableSize(block);
    void* moved = allocateBlock(size);
    std::memcpy(moved, block, oldSize < size ? oldSize : size);
    releaseBlock(block);
    return moved;
}

void* CSmallBlockAllocator::refill(SizeClass& sc) {
    // Poll: while another thread refills this class, take what it (or a releasing thread) pushes.
    while (!sc.lock.tryEnter()) {
        if (sys::ListEntry* entry = sc.freeList->pop()) return entry;
        cpuRelax();
    }
    // The list is not looked at again: a thread that refilled just before us leaves its blocks there
    // and we add a chunk of our own.
    const int32_t blocks = sc.refillCount;
    const uint64_t bytes = uint64_t(blocks) * uint64_t(sc.stride) + kHeaderBytes;
    uint8_t* chunk = static_cast<uint8_t*>(std::malloc(bytes));
    if (!chunk) {
        sc.lock.leave();
        outOfMemory(bytes);
    }
    std::memcpy(chunk, &sc.chunks, sizeof(uint8_t*));
    sc.chunks = chunk;

    uint8_t* first = static_cast<uint8_t*>(firstBlockOf(chunk));
    first[-1] = sc.classIndex;
    for (int32_t k = 1; k < blocks; ++k) {
        uint8_t* block = first + uint64_t(k) * uint64_t(sc.stride);
        block[-1] = sc.classIndex;
        sc.freeList->push(reinterpret_cast<sys::ListEntry*>(block));
    }
    if (sc.refillCount < sc.refillMaximum) sc.refillCount *= 2;
    sc.lock.leave();
    return first;
}

void* CSmallBlockAllocator::allocateLarge(uint64_t size) {
    // A request too large to carry its header cannot be served.
    if (size > UINT64_MAX - kHeaderBytes || size + kHeaderBytes > SIZE_MAX) outOfMemory(size);
    void* base = std::malloc(size_t(size + kHeaderBytes));
    if (!base) outOfMemory(size + kHeaderBytes);
    return formatLargeBlock(base, size);
}

void* CSmallBlockAllocator::formatLargeBlock(void* base, uint64_t size) {
    uint8_t* bytes = static_cast<uint8_t*>(base);
    for (int i = 0; i < 16; ++i)
        bytes[i] = uint8_t(i);
    uint8_t* block = static_cast<uint8_t*>(firstBlockOf(base));
    // block - 10 keeps its fill byte: its own distance from base. The size is stored little-endian.
    for (int i = 0; i < 8; ++i)
        block[-9 + i] = uint8_t(size >> (8 * i));
    block[-1] = kLargeMarker;
    return block;
}

void CSmallBlockAllocator::releaseLarge(void* block) {
    std::free(largeBlockBase(block));
}

uint64_t CSmallBlockAllocator::usableSize(const void* block) {
    const int marker = markerOf(block);
    if (marker != kLargeMarker) return 16 * uint64_t(marker + 1);
    const uint8_t* sizeBytes = static_cast<const uint8_t*>(block) - 9;
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | sizeBytes[i];
    return size;
}

void CSmallBlockAllocator::outOfMemory(uint64_t size) {
    char text[160];
    const int length = std::snprintf(
        text, sizeof text,
        "qor: out of memory: the run-time heap refused a request of %" PRIu64 " bytes; aborting.\n", size);
    if (length > 0) {
        ssize_t written = ::write(2, text, size_t(length) < sizeof text ? size_t(length) : sizeof text - 1);
        (void)written;
    }
    std::abort();
}

int32_t CSmallBlockAllocator::refillCount(int sizeClass) const {
    return m_classes[sizeClass].refillCount;
}
int32_t CSmallBlockAllocator::refillMaximum(int sizeClass) const {
    return m_classes[sizeClass].refillMaximum;
}
int32_t CSmallBlockAllocator::stride(int sizeClass) const {
    return m_classes[sizeClass].stride;
}
const void* CSmallBlockAllocator::newestChunk(int sizeClass) const {
    return m_classes[sizeClass].chunks;
}

int CSmallBlockAllocator::chunkCount(int sizeClass) const {
    int n = 0;
    for (const uint8_t* chunk = m_classes[sizeClass].chunks; chunk;) {
        ++n;
        std::memcpy(&chunk, chunk, sizeof(uint8_t*));
    }
    return n;
}

// The process-wide pool.

#ifndef QOR_POOL_PASSTHROUGH

namespace {
// Priority 101 is the first one open to programs: the pool is constructed before every other static
// object of the library (the shared empty string included) and, being constructed first, destroyed
// after all of them, so their destructors may still release into it.
__attribute__((init_priority(101))) CSmallBlockAllocator g_pool;
} // namespace

void* CSmallBlockAllocator::allocate(uint64_t size) {
    return g_pool.allocateBlock(size);
}
void CSmallBlockAllocator::release(void* block) {
    g_pool.releaseBlock(block);
}
void* CSmallBlockAllocator::reallocate(void* block, uint64_t size) {
    return g_pool.reallocateBlock(block, size);
}

#else

// Sanitizer builds: every block goes to the run-time heap so the sanitizer tracks it.
void* CSmallBlockAllocator::allocate(uint64_t size) {
    if (size > SIZE_MAX) outOfMemory(size);
    void* block = std::malloc(size ? size_t(size) : 1);
    if (!block) outOfMemory(size);
    return block;
}

void CSmallBlockAllocator::release(void* block) {
    std::free(block);
}

void* CSmallBlockAllocator::reallocate(void* block, uint64_t size) {
    if (size > SIZE_MAX) outOfMemory(size);
    void* moved = std::realloc(block, size ? size_t(size) : 1);
    if (!moved) outOfMemory(size);
    return moved;
}

#endif

} // namespace qor
