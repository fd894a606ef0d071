/*
 * Stores bytes in a circle of fixed blocks, with the writer ahead of the reader. writeSpan and
 * readSpan give the contiguous bytes available at each end and step to the next block when needed;
 * the matching advance call has to follow each copy to keep the offsets and count right. Blocks
 * the reader has left are reused when the writer comes round.
 */
#include "qx_vst/engine/queue/linked_block_que.h"

#include <algorithm>
#include <cstring>

#include "qx_vst/engine/queue/lock_free_fifo.h"

namespace qx {

MyLinkedBlockQue::MyLinkedBlockQue()
{
    Block* a = new Block;
    Block* b = new Block;
    a->next = b;
    b->next = a;
    readBlock = writeBlock = a;
    blocks = 2;
}

MyLinkedBlockQue::~MyLinkedBlockQue()
{
    Block* b = readBlock->next;
    while (b != readBlock)
    {
        Block* next = b->next;
        delete b;
        b = next;
    }
    delete readBlock;
}

void MyLinkedBlockQue::Reset()
{
    // The writer joins the reader's block; all blocks stay linked for reuse.
    writeBlock = readBlock;
    readOffset = writeOffset = 0;
    count = 0;
}

// Returns at least 1. Writing 3000 bytes into a new store fills both blocks with 1024 each; the
// next block is then the reader's, so a third is inserted and takes 952.
int MyLinkedBlockQue::writeSpan()
{
    if (writeOffset == kBlockSize)
    {
        if (writeBlock->next == readBlock)
        {
            Block* fresh = new Block;
            fresh->next = writeBlock->next;
            writeBlock->next = fresh;
            ++blocks;
        }
        writeBlock = writeBlock->next;
        writeOffset = 0;
    }
    return kBlockSize - writeOffset;
}

void MyLinkedBlockQue::advanceWrite(int n)
{
    writeOffset += n;
    count += n;
}

int MyLinkedBlockQue::readSpan()
{
    // The reader may have finished a block before the writer left it.
    if (readOffset == kBlockSize && readBlock != writeBlock)
    {
        readBlock = readBlock->next;
        readOffset = 0;
    }
    // In a block both sides share, only bytes up to writeOffset exist; 0 means the store is empty.
    return (readBlock == writeBlock ? writeOffset : kBlockSize) - readOffset;
}

void MyLinkedBlockQue::advanceRead(int n)
{
    readOffset += n;
    count -= n;
    if (readOffset == kBlockSize && readBlock != writeBlock)
    {
        readBlock = readBlock->next;
        readOffset = 0;
    }
}

void MyLinkedBlockQue::Write(int size, const void* data)
{
    const uint8_t* s = static_cast<const uint8_t*>(data);
    while (size > 0)
    {
        const int n = std::min(size, writeSpan());
        std::memcpy(writeBlock->data + writeOffset, s, n);
        advanceWrite(n);
        s += n;
        size -= n;
    }
}

void MyLinkedBlockQue::FillFrom(InterThreadQueBase& source, int n)
{
    while (n > 0)
    {
        const int chunk = std::min(n, writeSpan());
        // A source that runs short zero-fills the chunk, yet all n bytes are counted here, so the
        // caller bounds n by what is readable.
        source.Read(chunk, writeBlock->data + writeOffset);
        advanceWrite(chunk);
        n -= chunk;
    }
}

void MyLinkedBlockQue::Read(int size, void* data)
{
    uint8_t* d = static_cast<uint8_t*>(data);
    while (size > 0)
    {
        const int n = std::min(size, readSpan());
        if (n <= 0)
        {
            std::memset(d, 0, size);
            return;
        }
        std::memcpy(d, readBlock->data + readOffset, n);
        advanceRead(n);
        d += n;
        size -= n;
    }
}

int MyLinkedBlockQue::MoveTo(lock_free_fifo& ring, int limit)
{
    int moved = 0;
    while (moved < limit)
    {
        const int room = ring.getFreeSpace() - 1;
        // A full ring or an empty store gives 0 and ends the move early.
        const int n = std::min({room, readSpan(), limit - moved});
        if (n <= 0)
            break;
        ring.Write(n, readBlock->data + readOffset);
        advanceRead(n);
        moved += n;
    }
    return moved;
}

} // namespace qx
