/*
 * Converts text and blob values to raw bytes and back. ValueToRaw hands out a size together with
 * an allocated copy, and RawToValue rebuilds the value from such a pair. Sizes count bytes, so
 * text takes two for each UTF-16 unit.
 */
#include "qx_vst/engine/values/datatype_raw.h"

#include "qx_vst/engine/values/mp_blob.h"
#include "qx_vst/platform/archive/text_encoding.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace qx {

namespace {
// Never null, so a receiver can tell a copy from a failure even when empty.
void* MallocCopy(const void* bytes, size_t size)
{
    // malloc(0) may return null, so an empty value still asks for one byte.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    // An empty source may have a null pointer, which memcpy must not be given.
    if (size)
        std::memcpy(p, bytes, size);
    return p;
}
} // namespace

// A character above U+FFFF is two units and so counts 4 bytes.
int32_t RawSize(const std::wstring& text) { return (int32_t)(ToUtf16(text).size() * 2); }
int32_t RawSize(const wchar_t* text) { return text ? RawSize(std::wstring(text)) : 0; }

std::u16string RawData(const std::wstring& text) { return ToUtf16(text); }

void* RawCopy(const std::wstring& text)
{
    const std::vector<uint8_t> bytes = ToUtf16LeBytes(text);
    return MallocCopy(bytes.data(), bytes.size());
}

void* RawCopy(const wchar_t* text) { return RawCopy(text ? std::wstring(text) : std::wstring()); }

void RawToValue(std::wstring& value, const void* bytes, int32_t size)
{
    value = size > 0 ? FromUtf16LeBytes(bytes, (size_t)size) : std::wstring();
}

void ValueToRaw(const std::wstring& value, void*& bytes, int32_t& size)
{
    const std::vector<uint8_t> raw = ToUtf16LeBytes(value);
    // Size and copy come from the same conversion, so they agree.
    size = (int32_t)raw.size();
    bytes = MallocCopy(raw.data(), raw.size());
}

int32_t RawSize(const MpBlob& blob) { return blob.getSize(); }
const void* RawData(const MpBlob& blob) { return blob.getData(); }
void* RawCopy(const MpBlob& blob)
{
    return MallocCopy(blob.getData(), blob.getSize() > 0 ? (size_t)blob.getSize() : 0);
}

void RawToValue(MpBlob& value, const void* bytes, int32_t size)
{
    // Null bytes force the size to 0, whatever the caller passed.
    value.setValueRaw(bytes && size > 0 ? size : 0, bytes);
}

void ValueToRaw(const MpBlob& value, void*& bytes, int32_t& size)
{
    // The same clamp as in RawCopy, so the size matches the bytes copied.
    size = value.getSize() > 0 ? value.getSize() : 0;
    bytes = RawCopy(value);
}

} // namespace qx
