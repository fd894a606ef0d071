#pragma once
// Unbounded byte store of 1024-byte blocks linked in a ring. Used by one thread
// only (the queue's writer for its overflow, the reader for its gather store).
// It grows by a block when the writer would run into the reader's block and
// never shrinks before destruction, so a store that has once held n bytes
// takes n more without allocating.
#include <cstdint>

#include "qx_vst/engine/queue/inter_thread_que_base.h"

namespace qx {

class lock_free_fifo;

class MyLinkedBlockQue : public InterThreadQueBase
{
public:
    static constexpr int32_t kBlockSize = 1024;

    MyLinkedBlockQue();
    ~MyLinkedBlockQue() override;
    MyLinkedBlockQue(const MyLinkedBlockQue&) = delete;
    MyLinkedBlockQue& operator=(const MyLinkedBlockQue&) = delete;

    void Write(int size, const void* data) override;
    void Read(int size, void* data) override;
    void Commit() override {}
    bool isEmpty() override { return readBlock == writeBlock && readOffset == writeOffset; }
    int getReadableBytes() override { return (int)count; }
    void Reset();

    // Moves bytes into the ring while it has room (free space - 1), at most
    // limit bytes. Does not commit the ring. Returns the bytes moved.
    int MoveTo(lock_free_fifo& ring, int limit = 0x7FFFFFFF);
    // Appends up to n bytes read from source (no intermediate copy).
    void FillFrom(InterThreadQueBase& source, int n);

    int getBlockCount() const { return blocks; }

private:
    struct Block
    {
        Block* next = nullptr;
        uint8_t data[kBlockSize];
    };

    // Room in the write block, moving to (or inserting) the next block when full.
    int writeSpan();
    void advanceWrite(int n);
    void advanceRead(int n);
    int readSpan();

    Block* readBlock = nullptr;
    Block* writeBlock = nullptr;
    int32_t readOffset = 0;
    int32_t writeOffset = 0;
    int64_t count = 0;
    int blocks = 0;
};

} // namespace qx
