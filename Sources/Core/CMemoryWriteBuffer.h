// A growable output stream that keeps what is written in a list of chunks. Content once written never
// moves: the buffer grows by appending chunks.
#pragma once

#include <cstdint>

#include "Core/COutputStream.h"

namespace qor {

class CByteBuffer;

class CMemoryWriteBuffer : public CPosOutputStream {
public:
    // One piece of the content. Chunks are contiguous: each starts where the previous one ends.
    struct CChunk : public CCheckedObject {
        uint8_t* data = nullptr; // pool block owned by the chunk
        int32_t start = 0;       // offset of the chunk's first byte within the content
        int32_t length = 0;
        CChunk* next = nullptr;
    };

    // `chunkSize` is the length of the next chunk appended by small writes.
    explicit CMemoryWriteBuffer(int32_t chunkSize = 2048);
    ~CMemoryWriteBuffer() override;
    CMemoryWriteBuffer(const CMemoryWriteBuffer&) = delete;
    CMemoryWriteBuffer& operator=(const CMemoryWriteBuffer&) = delete;

    // Stores the bytes at the position (overwriting, or extending the content) and advances the
    // position. Fails only when the content would pass 2^31 - 1 bytes.
    CError* write(const void* source, int32_t count) override;
    CError* getPosition(int64_t& position) override {
        position = m_position;
        return nullptr;
    }
    // Any position from 0 up; bytes between the old end and a position beyond it have no defined value.
    // A negative position or one past 2^31 - 1 fails.
    CError* setPosition(int64_t position) override;
    // The end of the content (one past the highest byte ever written), not the position.
    CError* getSize(int64_t& size) override {
        size = m_size;
        return nullptr;
    }

    // Hands the content to the stream, one write per chunk; stops at the first failure.
    CError* writeTo(COutputStream& stream) const;
    // Adler-32 of the content; 1 when empty.
    uint32_t getChecksum() const;
    // Moves the content into the buffer. When the first chunk holds all of it, a content of more than
    // 32 bytes takes over the chunk's storage without a copy. With `reset` the write buffer is emptied
    // for further writes (position and size 0). Without it the write buffer should only be destroyed
    // afterwards; when its storage was handed over it is left empty.
    void getData(CByteBuffer& out, bool reset);

    int32_t size() const { return m_size; }
    int32_t position() const { return m_position; }
    int32_t chunkSize() const { return m_chunkSize; }
    const CChunk* firstChunk() const { return m_first; }

private:
    CChunk* findChunk(int32_t offset) const;
    CChunk* chunkFor(int32_t offset);
    CChunk* appendChunk(int32_t end);
    void freeChunks();

    CChunk* m_first = nullptr;
    int32_t m_size = 0;
    int32_t m_chunkSize;
    int32_t m_position = 0;
    CChunk* m_current = nullptr;
    CChunk* m_last = nullptr;
};

} // namespace qor
