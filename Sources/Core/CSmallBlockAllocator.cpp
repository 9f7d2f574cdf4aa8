#include "Core/CSmallBlockAllocator.h"

#include "Platform/CriticalSection.h"
#include "Platform/Files.h"
#include "Platform/LockFreeList.h"
#include "Platform/ThreadSlot.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qor {

namespace {

// Bytes a chunk or large block takes beyond its payload: room to align the first block to 16 bytes
// with at least 9 header bytes in front of it, plus the chunk link.
constexpr uint64_t kHeaderBytes = 25;
constexpr int32_t kSpinCount = 4000;
// A thread's cache keeps at most this many blocks of a class, and of big classes only as many as fit
// in kCacheBytes (but always 2, so that an allocate and release in turn stay in the cache).
constexpr int32_t kCacheMost = 32;
constexpr int32_t kCacheLeast = 2;
constexpr uint64_t kCacheBytes = 8192;

} // namespace

// The links of a thread cache in the registry below. Outside the anonymous namespace: the allocator's
// thread cache, a member type of a class with linkage, derives from it.
struct SmallBlockCacheLinks {
    SmallBlockCacheLinks* previous;
    SmallBlockCacheLinks* next;
};

namespace {

// Every thread cache of every pool. A pool's teardown frees the caches of its threads, also of those
// still running, and a thread that ends looks its cache up here first: found, the cache and its pool
// are alive; not found, the pool is gone and so is the cache. Both happen under the lock, so a thread
// that ends never empties its cache into the lists of a pool that is being torn down.
// Made at first use and never destroyed: threads may end after our static objects are gone.
sys::CriticalSection& cacheRegistryLock() {
    alignas(sys::CriticalSection) static unsigned char storage[sizeof(sys::CriticalSection)];
    static sys::CriticalSection* const lock = new (storage) sys::CriticalSection(0);
    return *lock;
}
SmallBlockCacheLinks* g_cacheRegistry = nullptr;

void enlist(SmallBlockCacheLinks* links) {
    links->previous = nullptr;
    links->next = g_cacheRegistry;
    if (g_cacheRegistry) g_cacheRegistry->previous = links;
    g_cacheRegistry = links;
}

void delist(SmallBlockCacheLinks* links) {
    if (links->previous)
        links->previous->next = links->next;
    else
        g_cacheRegistry = links->next;
    if (links->next) links->next->previous = links->previous;
}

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

// A thread's cache of one pool: for each class, a stack of blocks linked through their first bytes,
// newest first. Only the owning thread touches the bins, without locks or interlocked instructions;
// the registry links and `pool` change only under the registry lock.
//
// Rules that keep the caches safe:
// - A cache is reached only through its pool's thread slot, so a thread never sees another thread's
//   cache, nor a cache of a pool that is gone (deleting the slot forgets every thread's value; a slot
//   made again later starts out empty in every thread).
// - The blocks in a cache belong to its pool and stay counted as free there: they go back to the
//   shared lists when the cache overflows, when its thread ends (threadEnds, the slot's end-of-thread
//   callback) or with the chunks at the pool's teardown.
// - The teardown (dropCaches) deletes the slot and frees all caches of the pool under the registry lock
//   before any chunk is freed; a thread that ends empties its cache only under the same lock and only
//   when the registry still holds it. A thread that ends during the teardown thus either empties its
//   cache first or finds it gone.
// - The cache's memory is the run-time heap's, taken once per thread by the first request, so the
//   audio thread pays one malloc and one short lock the first time it uses the pool and none after.
// - No C++ thread_local object with a destructor is involved: the library may be unloaded while the
//   host's threads live on, and a thread slot that is deleted at the teardown never calls back into
//   unloaded code.
struct CSmallBlockAllocator::ThreadCache : SmallBlockCacheLinks {
    struct Bin {
        sys::ListEntry* head; // the most recently released block
        int32_t count;
        int32_t capacity;
    };
    CSmallBlockAllocator* pool;
    Bin bins[kClassCount];
};

CSmallBlockAllocator::CSmallBlockAllocator(bool cachePerThread) {
    initLocks();
    initSizeTable();
    // Without a thread slot (the system has only so many) the pool works without caches.
    if (cachePerThread) m_cached = sys::createThreadSlot(&threadEnds, m_cacheSlot) == 0;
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
    dropCaches();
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

inline CSmallBlockAllocator::ThreadCache* CSmallBlockAllocator::threadCache() {
    if (void* cache = sys::threadSlotValue(m_cacheSlot); __builtin_expect(cache != nullptr, 1))
        return static_cast<ThreadCache*>(cache);
    return makeThreadCache();
}

void* CSmallBlockAllocator::allocateBlock(uint64_t size) {
    const int c = sizeClassOf(size);
    if (c < 0) return allocateLarge(size);
    if (m_cached) {
        if (ThreadCache* cache = threadCache(); __builtin_expect(cache != nullptr, 1)) {
            ThreadCache::Bin& bin = cache->bins[c];
            if (sys::ListEntry* entry = bin.head; __builtin_expect(entry != nullptr, 1)) {
                bin.head = entry->next;
                --bin.count;
                return entry;
            }
            return allocateIntoCache(*cache, c);
        }
    }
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
    sys::ListEntry* entry = static_cast<sys::ListEntry*>(block);
    if (m_cached) {
        if (ThreadCache* cache = threadCache(); __builtin_expect(cache != nullptr, 1)) {
            ThreadCache::Bin& bin = cache->bins[marker];
            if (__builtin_expect(bin.count == bin.capacity, 0)) spillFromCache(*cache, marker);
            entry->next = bin.head;
            bin.head = entry;
            ++bin.count;
            return;
        }
    }
    m_classes[marker].freeList->push(entry);
}

// The calling thread's cache is empty in this class: the block comes from the shared list, and up to
// half the cache's room more with it, in the list's order (so blocks are handed out in the same order
// as without a cache). An empty shared list refills as usual.
void* CSmallBlockAllocator::allocateIntoCache(ThreadCache& cache, int sizeClass) {
    SizeClass& sc = m_classes[sizeClass];
    sys::ListEntry* first = sc.freeList->pop();
    if (!first) return refill(sc);
    ThreadCache::Bin& bin = cache.bins[sizeClass];
    const int32_t batch = bin.capacity / 2;
    sys::ListEntry** tail = &bin.head;
    int32_t taken = 0;
    for (; taken < batch; ++taken) {
        sys::ListEntry* entry = sc.freeList->pop();
        if (!entry) break;
        *tail = entry;
        tail = &entry->next;
    }
    *tail = nullptr;
    bin.count = taken;
    return first;
}

// The calling thread's cache of the class is full: it keeps its newer half and gives the older half
// back to the shared list, where other threads find it.
void CSmallBlockAllocator::spillFromCache(ThreadCache& cache, int sizeClass) {
    ThreadCache::Bin& bin = cache.bins[sizeClass];
    const int32_t keep = bin.capacity / 2;
    sys::ListEntry* last = bin.head;
    for (int32_t i = 1; i < keep; ++i)
        last = last->next;
    sys::ListEntry* entry = last->next;
    last->next = nullptr;
    bin.count = keep;
    sys::LockFreeList& list = *m_classes[sizeClass].freeList;
    while (entry) {
        sys::ListEntry* next = entry->next;
        list.push(entry);
        entry = next;
    }
}

// Gives every block of a cache back to the shared lists.
void CSmallBlockAllocator::emptyCache(ThreadCache& cache) {
    for (int c = 0; c < kClassCount; ++c) {
        ThreadCache::Bin& bin = cache.bins[c];
        sys::LockFreeList& list = *m_classes[c].freeList;
        for (sys::ListEntry* entry = bin.head; entry;) {
            sys::ListEntry* next = entry->next;
            list.push(entry);
            entry = next;
        }
        bin.head = nullptr;
        bin.count = 0;
    }
}

// The calling thread's first request to this pool (or its first after its cache was emptied at its
// end, from another thread-end callback). Null when the run-time heap refuses the cache: the thread
// then uses the shared lists directly and tries again next time.
CSmallBlockAllocator::ThreadCache* CSmallBlockAllocator::makeThreadCache() {
    ThreadCache* cache = static_cast<ThreadCache*>(std::calloc(1, sizeof(ThreadCache)));
    if (!cache) return nullptr;
    cache->pool = this;
    for (int c = 0; c < kClassCount; ++c)
        cache->bins[c].capacity = cacheCapacity(c);
    bool kept;
    {
        sys::ScopedLock lock(cacheRegistryLock());
        kept = sys::setThreadSlotValue(m_cacheSlot, cache) == 0;
        if (kept) enlist(cache);
    }
    if (kept) return cache;
    std::free(cache);
    return nullptr;
}

// The thread slot's end-of-thread callback: the thread that owns the cache ends.
void CSmallBlockAllocator::threadEnds(void* value) {
    sys::CriticalSection& registryLock = cacheRegistryLock();
    registryLock.enter();
    ThreadCache* cache = nullptr;
    for (SmallBlockCacheLinks* links = g_cacheRegistry; links; links = links->next) {
        if (static_cast<ThreadCache*>(links) == value) {
            cache = static_cast<ThreadCache*>(links);
            break;
        }
    }
    if (cache) {
        cache->pool->emptyCache(*cache);
        delist(cache);
    }
    registryLock.leave();
    std::free(cache);
}

// Part of the teardown, before the chunks go: no thread reaches its cache of this pool any more.
void CSmallBlockAllocator::dropCaches() {
    if (!m_cached) return;
    m_cached = false;
    sys::ScopedLock lock(cacheRegistryLock());
    sys::deleteThreadSlot(m_cacheSlot);
    for (SmallBlockCacheLinks* links = g_cacheRegistry; links;) {
        SmallBlockCacheLinks* next = links->next;
        ThreadCache* cache = static_cast<ThreadCache*>(links);
        if (cache->pool == this) {
            delist(cache);
            std::free(cache);
        }
        links = next;
    }
}

int32_t CSmallBlockAllocator::cacheCapacity(int sizeClass) {
    const int32_t fits = int32_t(kCacheBytes / (16 * uint64_t(sizeClass + 1)));
    return fits > kCacheMost ? kCacheMost : fits < kCacheLeast ? kCacheLeast : fits;
}

int32_t CSmallBlockAllocator::cachedBlocks(int sizeClass) const {
    if (!m_cached) return 0;
    const ThreadCache* cache = static_cast<const ThreadCache*>(sys::threadSlotValue(m_cacheSlot));
    return cache ? cache->bins[sizeClass].count : 0;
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
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(block - 9, &size, sizeof size);
#else
    for (int i = 0; i < 8; ++i)
        block[-9 + i] = uint8_t(size >> (8 * i));
#endif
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
        int64_t written = 0;
        sys::writeFile(sys::kStandardError, text,
                       size_t(length) < sizeof text ? int64_t(length) : int64_t(sizeof text - 1), written);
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
// Made by the first request, in static storage, and never destroyed. Nothing runs for it while the
// library loads, static objects of any translation unit may allocate in their constructors and
// release in their destructors, and host threads that still allocate or end while the process exits
// (after our static destructors ran) find it intact. Its chunks go back to the system with the
// process. It keeps a cache for each thread that uses it.
CSmallBlockAllocator& processPool() {
    alignas(CSmallBlockAllocator) static unsigned char storage[sizeof(CSmallBlockAllocator)];
    static CSmallBlockAllocator* const pool = new (storage) CSmallBlockAllocator(true);
    return *pool;
}
} // namespace

void* CSmallBlockAllocator::allocate(uint64_t size) {
    return processPool().allocateBlock(size);
}
void CSmallBlockAllocator::release(void* block) {
    processPool().releaseBlock(block);
}
void* CSmallBlockAllocator::reallocate(void* block, uint64_t size) {
    return processPool().reallocateBlock(block, size);
}
void CSmallBlockAllocator::prepareThread() {
    CSmallBlockAllocator& pool = processPool();
    if (pool.m_cached) (void)pool.threadCache();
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

void CSmallBlockAllocator::prepareThread() {}

void* CSmallBlockAllocator::reallocate(void* block, uint64_t size) {
    if (size > SIZE_MAX) outOfMemory(size);
    void* moved = std::realloc(block, size ? size_t(size) : 1);
    if (!moved) outOfMemory(size);
    return moved;
}

#endif

} // namespace qor
