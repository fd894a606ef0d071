#pragma once
// The values of one voice of a patch parameter, one per patch (program), with
// a changed bit per patch for the editor. Fixed-size kinds live in one array
// made up front, so a change on the audio thread only copies bytes.
#include <cstdint>
#include <memory>
#include <vector>

#include "qx_vst/platform/memory/address_space.h"

namespace qx {

class my_input_stream;

class PatchStorageBase
{
public:
    virtual ~PatchStorageBase() = default;
    virtual void ReadValue(my_input_stream& stream, int32_t patch) = 0;
    // True when the stored bytes changed. Patches out of range are ignored.
    virtual bool SetValue(const void* data, int32_t size, int32_t patch) = 0;
    virtual int32_t getSize(int32_t patch) const = 0;
    virtual const void* getData(int32_t patch) const = 0;
    virtual int32_t getPatchCount() const = 0;
    // Base: resizes the changed bits; new bits are clear.
    virtual void setPatchCount(int32_t n);

    void setChanged(int32_t patch, bool on = true)
    {
        // Written only when it differs: a clear bit in zero pages stays unwritten.
        if (patch >= 0 && patch < changedCount && changedAt(patch) != (on ? 1 : 0))
            changedAt(patch) = on ? 1 : 0;
    }
    bool isChanged(int32_t patch) const { return patch >= 0 && patch < changedCount && changedAt(patch); }

protected:
    // The changed bits in a shared block, every `stride`-th byte from `at`
    // (the polyphonic form), `count` of them; the caller keeps the block alive.
    void shareChanged(uint8_t* at, size_t stride, int32_t count);
    // Back to bits of the store's own (before the shared block goes).
    void ownChanged();

private:
    uint8_t& changedAt(int32_t patch) const
    {
        return sharedChanged ? sharedChanged[(size_t)patch * changedStride]
                             : const_cast<uint8_t&>(changed[(size_t)patch]);
    }
    std::vector<uint8_t> changed;
    uint8_t* sharedChanged = nullptr;
    size_t changedStride = 1;
    int32_t changedCount = 0;
};

class PatchStorageVariableSize : public PatchStorageBase
{
public:
    explicit PatchStorageVariableSize(int32_t patchCount);
    ~PatchStorageVariableSize() override;
    PatchStorageVariableSize(const PatchStorageVariableSize&) = delete;
    PatchStorageVariableSize& operator=(const PatchStorageVariableSize&) = delete;

    // int32 size, then the bytes. A size the stream cannot hold changes nothing.
    void ReadValue(my_input_stream& stream, int32_t patch) override;
    bool SetValue(const void* data, int32_t size, int32_t patch) override;
    int32_t getSize(int32_t patch) const override;
    const void* getData(int32_t patch) const override;
    int32_t getPatchCount() const override { return (int32_t)entries.size(); }
    // Every patch gets a copy of patch 0's value.
    void setPatchCount(int32_t n) override;

private:
    // Room made with the store, so a value that stays within it (a text of
    // up to 128 UTF-16 units) is taken on the audio thread without allocating.
    static constexpr int32_t kReservedBytes = 256;
    // A value kept once for all patches (a SoundFont bank's name with its
    // 161-character channel table) gets room for 2048 UTF-16 units.
    static constexpr int32_t kReservedBytesOnePatch = 4096;
    struct Entry
    {
        int32_t size = 0;
        int32_t capacity = 0;
        uint8_t* data = nullptr;
    };
    bool assign(Entry& e, const void* data, int32_t size);
    // Room for `size` bytes (contents not kept); grows, never shrinks.
    static void reserve(Entry& e, int32_t size);
    std::vector<Entry> entries;
};

class PatchStorageFixedSize : public PatchStorageBase
{
public:
    PatchStorageFixedSize(int32_t patchCount, int32_t valueSize);
    // The polyphonic form: voice `voice` of `voices` whose values lie side by
    // side in `rows`, one row per patch (every voice's value, then every
    // voice's changed bit; from MakeRows with the same counts). A render
    // writes the rows of the programs it plays; the others stay zero pages
    // and take no memory (128 voices x 128 patches is 64 KiB of floats per
    // parameter, most of it never set). A null `rows` is the plain form.
    PatchStorageFixedSize(int32_t patchCount, int32_t valueSize, std::shared_ptr<platform::ZeroPages> rows,
                          int32_t voice, int32_t voices);
    // Room for the stores (values and changed bits) of `voices` voices of
    // `patchCount` patches; null
    // for a single voice (the plain form costs no more) or when the system
    // has no room.
    static std::shared_ptr<platform::ZeroPages> MakeRows(int32_t patchCount, int32_t valueSize,
                                                         int32_t voices);

    void ReadValue(my_input_stream& stream, int32_t patch) override;
    // A size other than the value size is refused (false).
    bool SetValue(const void* data, int32_t size, int32_t patch) override;
    int32_t getSize(int32_t /*patch*/) const override { return valueSize; }
    const void* getData(int32_t patch) const override;
    int32_t getPatchCount() const override { return patchCount; }
    // Fewer keeps the first n; more fills every patch with patch 0's value.
    void setPatchCount(int32_t n) override;

private:
    uint8_t* at(int32_t patch) const
    {
        return rows ? static_cast<uint8_t*>(rows->data()) + (size_t)patch * rowBytes() +
                          (size_t)voice * (size_t)valueSize
                    : const_cast<uint8_t*>(bytes.data()) + (size_t)patch * (size_t)valueSize;
    }
    int32_t valueSize;
    int32_t patchCount;
    std::vector<uint8_t> bytes;
    size_t rowBytes() const { return (size_t)voices * ((size_t)valueSize + 1); }
    // The polyphonic form: patches up to rowPatches live in rows.
    std::shared_ptr<platform::ZeroPages> rows;
    int32_t voice = 0, voices = 1, rowPatches = 0;
};

} // namespace qx
