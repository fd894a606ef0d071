/*
 * Keeps a sized byte block by deep copy: copying, assignment and raw updates leave each object
 * with its own allocation, and comparison looks at the size before the bytes.
 */
#include "qx_vst/engine/values/mp_blob.h"

#include <cstring>

namespace qx {

MpBlob::MpBlob(const MpBlob& other)
{
    if (other.size_ >= 1)
    {
        size_ = other.size_;
        data_ = new uint8_t[size_];
        std::memcpy(data_, other.data_, size_);
    }
}

MpBlob& MpBlob::operator=(const MpBlob& other)
{
    if (this != &other)
        setValueRaw(other.size_, other.data_);
    return *this;
}

MpBlob::~MpBlob() { delete[] data_; }

void MpBlob::setValueRaw(int32_t size, const void* bytes)
{
    if (size < 0)
        size = 0;
    if (size != size_)
    {
        // The source may lie inside the block being replaced: copy before freeing.
        auto* block = new uint8_t[size > 0 ? size : 0];
        if (size > 0 && bytes)
            std::memcpy(block, bytes, size);
        delete[] data_;
        data_ = block;
        size_ = size;
        return;
    }
    // Same size, so the block and pointers from getData stay valid; memmove because the source may
    // overlap it. Null bytes leave the contents as they were.
    if (size > 0 && bytes && bytes != data_)
        std::memmove(data_, bytes, size);
}

bool MpBlob::operator!=(const MpBlob& other) const
{
    if (size_ != other.size_)
        return true;
    if (size_ <= 0)
        return false;
    return std::memcmp(data_, other.data_, size_) != 0;
}

} // namespace qx
