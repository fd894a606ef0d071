/*
 * Keeps one value per patch, either as a heap buffer of any length or as a fixed number of bytes.
 * A fixed-size store holds its values in its own array or, when given a block from MakeRows, in
 * one voice's slots of a block that all voices share. The base class keeps a changed flag per
 * patch, in its own vector or in that same block. SetValue compares before writing and returns
 * true only when the bytes differ; neither it nor ReadValue sets the flag, so callers do that.
 * When the patch count grows, the patches after the first take patch 0's value.
 */
#include "qx_vst/engine/parameters/patch_storage.h"

#include <algorithm>
#include <cstring>

#include "qx_vst/engine/queue/streams.h"

namespace qx {

void PatchStorageBase::setPatchCount(int32_t n)
{
    n = std::max(0, n);
    if (sharedChanged)
    {
        // The bits beyond the old count may be left from before a shrink.
        const int32_t old = changedCount;
        changedCount = n;
        for (int32_t i = old; i < n; ++i)
            setChanged(i, false);
        return;
    }
    // A shrink drops the flags past the end, so growing again brings them back as 0 without the
    // clearing that shared memory needs.
    changed.resize((size_t)n, 0);
    changedCount = n;
}

void PatchStorageBase::shareChanged(uint8_t* at, size_t stride, int32_t count)
{
    changed.clear();
    changed.shrink_to_fit();
    sharedChanged = at;
    changedStride = stride;
    // With the old count at 0, the call below treats every flag as new and clears it.
    changedCount = 0;
    PatchStorageBase::setPatchCount(count); // not the derived one: its count is set already
}

void PatchStorageBase::ownChanged()
{
    if (!sharedChanged)
        return;
    // The flags are copied out while sharedChanged is still set, because changedAt has to read the
    // shared memory.
    std::vector<uint8_t> own((size_t)changedCount);
    for (int32_t i = 0; i < changedCount; ++i)
        own[(size_t)i] = changedAt(i);
    sharedChanged = nullptr;
    changedStride = 1;
    changed.swap(own);
}

PatchStorageVariableSize::PatchStorageVariableSize(int32_t patchCount)
    : entries((size_t)std::max(0, patchCount))
{
    for (Entry& e : entries)
        reserve(e, patchCount == 1 ? kReservedBytesOnePatch : kReservedBytes);
    PatchStorageBase::setPatchCount(patchCount);
}

// Grows the buffer without keeping its contents, so the caller must write the value and its size
// afterwards. The capacity never shrinks, and no new buffer is smaller than kReservedBytes.
void PatchStorageVariableSize::reserve(Entry& e, int32_t size)
{
    if (size <= e.capacity)
        return;
    const int32_t capacity = std::max(size, kReservedBytes);
    delete[] e.data;
    e.data = new uint8_t[(size_t)capacity];
    e.capacity = capacity;
}

PatchStorageVariableSize::~PatchStorageVariableSize()
{
    for (Entry& e : entries)
        delete[] e.data;
}

// False means either rejected input or an unchanged value. Size 0 is valid and stores an empty
// value, even with null data.
bool PatchStorageVariableSize::assign(Entry& e, const void* data, int32_t size)
{
    if (size < 0 || (size > 0 && !data))
        return false;
    if (e.size == size && (size == 0 || std::memcmp(e.data, data, (size_t)size) == 0))
        return false;
    reserve(e, size);
    e.size = size;
    if (size > 0)
        std::memcpy(e.data, data, (size_t)size);
    return true;
}

// On a corrupt size the stored value stays as it was and only the size field has been consumed.
void PatchStorageVariableSize::ReadValue(my_input_stream& stream, int32_t patch)
{
    int32_t size = 0;
    stream >> size;
    // A size beyond what the stream holds (or any sane value) is corrupt.
    if (size < 0 || size > (1 << 26) || !stream.canRead(size))
        return;
    if (patch < 0 || patch >= getPatchCount())
    {
        // Consume the bytes so that a caller reading further stays in step.
        uint8_t scratch[64];
        // A skipped value of 100 bytes is read as 64, then 36.
        for (int32_t left = size; left > 0; left -= (int32_t)sizeof scratch)
            stream.Read(scratch, std::min<int32_t>(left, (int32_t)sizeof scratch));
        return;
    }
    Entry& e = entries[(size_t)patch];
    reserve(e, size);
    e.size = size;
    if (size > 0)
        stream.Read(e.data, size);
}

bool PatchStorageVariableSize::SetValue(const void* data, int32_t size, int32_t patch)
{
    if (patch < 0 || patch >= getPatchCount())
        return false;
    return assign(entries[(size_t)patch], data, size);
}

int32_t PatchStorageVariableSize::getSize(int32_t patch) const
{
    return patch >= 0 && patch < getPatchCount() ? entries[(size_t)patch].size : 0;
}

const void* PatchStorageVariableSize::getData(int32_t patch) const
{
    return patch >= 0 && patch < getPatchCount() ? entries[(size_t)patch].data : nullptr;
}

void PatchStorageVariableSize::setPatchCount(int32_t n)
{
    n = std::max(0, n);
    const int32_t old = getPatchCount();
    // The buffers are freed by hand before the resize, which would otherwise lose the only
    // pointers to them.
    for (int32_t i = n; i < old; ++i)
        delete[] entries[(size_t)i].data;
    entries.resize((size_t)n);
    for (int32_t i = old; i < n; ++i)
        reserve(entries[(size_t)i], kReservedBytes);
    // This runs on every call, so even an unchanged or smaller count overwrites patches 1 and up
    // with patch 0's value.
    for (int32_t i = 1; i < n; ++i)
        assign(entries[(size_t)i], entries[0].data, entries[0].size);
    PatchStorageBase::setPatchCount(n);
}

PatchStorageFixedSize::PatchStorageFixedSize(int32_t patchCount, int32_t valueSize)
    : valueSize(std::max(0, valueSize)), patchCount(std::max(0, patchCount)),
      bytes((size_t)this->patchCount * (size_t)this->valueSize, 0)
{
    PatchStorageBase::setPatchCount(this->patchCount);
}

PatchStorageFixedSize::PatchStorageFixedSize(int32_t patchCount, int32_t valueSize,
                                             std::shared_ptr<platform::ZeroPages> shared, int32_t voice,
                                             int32_t voices)
    : valueSize(std::max(0, valueSize)), patchCount(std::max(0, patchCount))
{
    // Without a usable block the store falls back to its own array. The block's size is not
    // checked here, so patchCount, valueSize and voices must match those given to MakeRows.
    if (shared && shared->data() && this->patchCount > 0 && voice >= 0 && voice < voices)
    {
        rows = std::move(shared);
        this->voice = voice;
        this->voices = voices;
        rowPatches = this->patchCount;
        // A patch's changed bits after its values: patch 0's row (the one a
        // render plays) is one stretch.
        uint8_t* bits =
            static_cast<uint8_t*>(rows->data()) + (size_t)voices * (size_t)this->valueSize + (size_t)voice;
        shareChanged(bits, rowBytes(), this->patchCount);
        return;
    }
    bytes.assign((size_t)this->patchCount * (size_t)this->valueSize, 0);
    PatchStorageBase::setPatchCount(this->patchCount);
}

// Each patch takes one row: the values of all voices, then one flag byte per voice. With 128
// voices of 4 bytes a row is 512 + 128 = 640 bytes, and voice 3's flag sits at offset 515. A
// single voice gets null, which sends the constructor to its own array.
std::shared_ptr<platform::ZeroPages> PatchStorageFixedSize::MakeRows(int32_t patchCount, int32_t valueSize,
                                                                     int32_t voices)
{
    const size_t bytes =
        (size_t)std::max(0, patchCount) * ((size_t)std::max(0, valueSize) + 1) * (size_t)voices;
    if (voices <= 1 || valueSize <= 0 || patchCount <= 0)
        return nullptr;
    auto rows = std::make_shared<platform::ZeroPages>(bytes);
    return rows->data() ? rows : nullptr;
}

void PatchStorageFixedSize::ReadValue(my_input_stream& stream, int32_t patch)
{
    if (patch >= 0 && patch < patchCount)
    {
        stream.Read(at(patch), valueSize);
        return;
    }
    // The value is still consumed for a patch out of range, to keep the stream in step: 40 bytes
    // go as 16, 16 and 8.
    uint8_t scratch[16];
    for (int32_t left = valueSize; left > 0; left -= (int32_t)sizeof scratch)
        stream.Read(scratch, std::min<int32_t>(left, (int32_t)sizeof scratch));
}

bool PatchStorageFixedSize::SetValue(const void* data, int32_t size, int32_t patch)
{
    // The size must match exactly; a shorter value is refused, not padded.
    if (patch < 0 || patch >= patchCount || size != valueSize || (size > 0 && !data))
        return false;
    // Compared first: an unchanged value leaves a zero page unwritten.
    uint8_t* p = at(patch);
    if (std::memcmp(p, data, (size_t)size) == 0)
        return false;
    std::memcpy(p, data, (size_t)size);
    return true;
}

const void* PatchStorageFixedSize::getData(int32_t patch) const
{
    if (patch < 0 || patch >= patchCount)
        return nullptr;
    return at(patch);
}

void PatchStorageFixedSize::setPatchCount(int32_t n)
{
    n = std::max(0, n);
    if (n == patchCount)
        return;
    if (rows && n <= rowPatches) // rows hold rowPatches >= 1 patches
    {
        const int32_t old = patchCount;
        // Set before the copying below, since SetValue refuses patches at or beyond patchCount.
        patchCount = n;
        if (old == 0) // nothing to copy: zeros, as the plain form
            for (int32_t i = 0; i < n; ++i)
            {
                // The rows may still hold values from before the count fell to 0. Testing first
                // avoids writing to pages that are already zero.
                uint8_t* p = at(i);
                if (std::any_of(p, p + valueSize, [](uint8_t b) { return b != 0; }))
                    std::memset(p, 0, (size_t)valueSize);
            }
        else if (n > old)
            for (int32_t i = 1; i < n; ++i)
                SetValue(at(0), valueSize, i);
        PatchStorageBase::setPatchCount(n);
        return;
    }
    if (rows)
    {
        // Beyond the rows: the values move into an array of this store's own.
        std::vector<uint8_t> own((size_t)patchCount * (size_t)valueSize);
        for (int32_t i = 0; i < patchCount; ++i)
            std::memcpy(own.data() + (size_t)i * (size_t)valueSize, at(i), (size_t)valueSize);
        // Must come before rows.reset(), because the shared flags live in that block and releasing
        // it may free them.
        ownChanged();
        rows.reset();
        bytes.swap(own);
    }
    if (n < patchCount)
        bytes.resize((size_t)n * (size_t)valueSize);
    else
    {
        // Patch 0 is copied aside and padded with zeros in case there was no patch yet. Growing
        // from values 5, 7 to four patches gives 5, 5, 5, 5.
        std::vector<uint8_t> first(bytes.begin(),
                                   bytes.begin() + std::min<size_t>(bytes.size(), (size_t)valueSize));
        first.resize((size_t)valueSize, 0);
        bytes.resize((size_t)n * (size_t)valueSize);
        for (int32_t i = 0; i < n; ++i)
            std::memcpy(bytes.data() + (size_t)i * (size_t)valueSize, first.data(), (size_t)valueSize);
    }
    patchCount = n;
    PatchStorageBase::setPatchCount(n);
}

} // namespace qx
