// The pool allocator behind the framework's own memory: strings, arrays, tree nodes and every
// object derived from CCheckedObject.
//
// Requests of up to 4080 bytes are served from 255 size classes of 16-byte steps (class c serves
// blocks of 16 * (c + 1) bytes). Each class keeps a lock-free free list that is refilled in chunks
// taken from the run-time heap; the chunks of a class grow 1, 2, 4, ... blocks up to 128 (64 for
// blocks of 2032 bytes and above). Larger requests go straight to malloc with a small header.
//
// Every pointer handed out is 16-byte aligned, and the byte just before it tells what it is:
// 0 to 254 is the size class of a pooled block, 255 marks a large block whose requested size is
// stored in the 8 bytes before that marker.
//
// The process-wide pool is used through the static allocate/release/reallocate. It is made by the
// first request and never destroyed, so static strings and containers may allocate in their
// constructors and release in their destructors in any order, and host threads that outlive our
// static objects still find it. Separate instances can be made (tests do) and are used through the
// ...Block member functions; a pooled block must go back to the instance it came from.
//
// Per-thread caches. The process-wide pool puts a small cache in front of every class's shared list
// for each thread that uses it: a bounded stack of blocks (up to 32; fewer for big classes) that only
// its own thread touches, so a pooled allocate or release is a few plain loads and stores with no
// interlocked instruction. A thread releases into its cache and allocates from it, last released
// first reused; an empty cache takes a batch from the shared list (or the class refills as usual),
// a full one gives its older half back to the shared list. A thread's cache is made by its first
// request (one malloc, and one short lock to enlist it) and emptied into the shared lists when the
// thread ends. The shared lists, chunks, refills and block layout underneath are the same with or
// without caches. Separate instances work without caches unless made with cachePerThread set.
//
// When QOR_POOL_PASSTHROUGH is defined (sanitizer builds) the static API forwards to
// malloc/free/realloc so that the sanitizer sees every block; separate instances still pool.
//
// Out of memory is not returned to the caller: a message goes to stderr and the process aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor {

class CSmallBlockAllocator {
public:
    static constexpr int kClassCount = 255;
    static constexpr uint64_t kMaxPooledSize = 4080;
    static constexpr uint8_t kLargeMarker = 255;

    // Makes a working pool: the class locks and lists, then the size table. With cachePerThread the
    // pool keeps a cache for each thread that uses it (see above).
    explicit CSmallBlockAllocator(bool cachePerThread = false);
    // Frees every chunk and every thread's cache; blocks still in use become invalid. Large blocks are
    // not tracked. No thread may use the pool any more; threads that end later leave it alone.
    ~CSmallBlockAllocator();
    CSmallBlockAllocator(const CSmallBlockAllocator&) = delete;
    CSmallBlockAllocator& operator=(const CSmallBlockAllocator&) = delete;

    // The process-wide pool. Never returns null; allocate(0) gives a 16-byte block.
    static void* allocate(uint64_t size);
    // Null is ignored.
    static void release(void* block);
    // Always moves: a new block of the new size holding the old contents up to the smaller size;
    // the old block is released. A null block just allocates.
    static void* reallocate(void* block, uint64_t size);
    // Makes the calling thread's cache now if it has none (one malloc and one short lock), so that the
    // thread's later requests and releases take no lock: a thread with a deadline calls it at a
    // moment that has none yet (an audio thread in its first block).
    static void prepareThread();

    // The same operations on this instance.
    void* allocateBlock(uint64_t size);
    void releaseBlock(void* block);
    void* reallocateBlock(void* block, uint64_t size);

    // Size class of a request (0 to 254), or -1 when the request is a large block.
    static int sizeClassOf(uint64_t size) {
        if (size > kMaxPooledSize) return -1;
        return size == 0 ? 0 : int((size + 15) / 16) - 1;
    }
    // Block inspection. Valid for blocks of a pool instance, and for blocks of the static API only
    // when QOR_POOL_PASSTHROUGH is not defined (the run-time heap's blocks carry no marker).
    // The marker byte before a handed-out block: its class, or kLargeMarker.
    static int markerOf(const void* block) { return static_cast<const uint8_t*>(block)[-1]; }
    // Usable size of a handed-out block: the class's block size, or the requested size of a large block.
    static uint64_t usableSize(const void* block);

    // The first 16-byte aligned address 10 to 25 bytes past base: the first block of a chunk, or the
    // pointer handed out for a large block.
    static void* firstBlockOf(void* base) {
        return static_cast<uint8_t*>(base) + 25 - ((reinterpret_cast<uintptr_t>(base) + 9) % 16);
    }
    // Writes the large-block header into a run-time heap block of size + 25 bytes at base and
    // returns the pointer to hand out; largeBlockBase finds base again from that pointer.
    static void* formatLargeBlock(void* base, uint64_t size);
    static void* largeBlockBase(const void* block) {
        const uint8_t* distance = static_cast<const uint8_t*>(block) - 10;
        return const_cast<uint8_t*>(distance - *distance);
    }

    // Reports the failed request on stderr and aborts the process.
    [[noreturn]] static void outOfMemory(uint64_t size);

    // Diagnostics (tests): the state of one class.
    int32_t refillCount(int sizeClass) const;
    int32_t refillMaximum(int sizeClass) const;
    int32_t stride(int sizeClass) const;
    // The most recently carved chunk of the class (its run-time heap address), or null.
    const void* newestChunk(int sizeClass) const;
    int chunkCount(int sizeClass) const;
    // Whether the pool keeps per-thread caches (false also when the system refused a thread slot).
    bool cachesPerThread() const { return m_cached; }
    // The most blocks a thread's cache keeps of the class: up to 8 KB of blocks, at least 2, at most 32.
    static int32_t cacheCapacity(int sizeClass);
    // Blocks of the class in the calling thread's cache of this pool (0 without a cache).
    int32_t cachedBlocks(int sizeClass) const;

private:
    struct SizeClass;
    struct ThreadCache;

    void initLocks();
    void initSizeTable();
    void shutdown();
    void* refill(SizeClass& sizeClass);
    static void* allocateLarge(uint64_t size);
    static void releaseLarge(void* block);
    ThreadCache* threadCache();
    ThreadCache* makeThreadCache();
    void* allocateIntoCache(ThreadCache& cache, int sizeClass);
    void spillFromCache(ThreadCache& cache, int sizeClass);
    void emptyCache(ThreadCache& cache);
    void dropCaches();
    static void threadEnds(void* cache);

    SizeClass* m_classes = nullptr;
    bool m_cached = false;
    uint32_t m_cacheSlot = 0; // the system thread slot of each thread's cache of this pool, when m_cached
};

} // namespace qor
