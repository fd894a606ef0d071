#pragma once
// A byte store one side writes and the other reads. Read never hands out more
// than is readable: the part of the request that is not there is zero-filled.
#include <cstdint>

namespace qx {

class InterThreadQueBase
{
public:
    virtual ~InterThreadQueBase() = default;
    virtual void Write(int size, const void* data) = 0;
    virtual void Read(int size, void* data) = 0;
    virtual void Commit() = 0;
    virtual bool isEmpty() = 0;
    virtual int getReadableBytes() = 0;
};

} // namespace qx
