#pragma once
// Owned byte block: the value type of "blob" plugs and parameters.
#include <cstdint>

namespace qx {

class MpBlob
{
public:
    MpBlob() = default;
    MpBlob(const MpBlob& other);
    MpBlob& operator=(const MpBlob& other);
    ~MpBlob();

    // Reallocates only when the size changes; same-size updates reuse the block.
    void setValueRaw(int32_t size, const void* bytes);
    bool operator!=(const MpBlob& other) const;
    bool operator==(const MpBlob& other) const { return !(*this != other); }

    int32_t getSize() const { return size_; }
    const uint8_t* getData() const { return data_; }
    uint8_t* getData() { return data_; }

private:
    int32_t size_ = 0;
    uint8_t* data_ = nullptr;
};

} // namespace qx
