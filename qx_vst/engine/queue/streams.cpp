/*
 * Carries wide text and blobs over the byte streams as an int32 length followed by the content; on
 * reading, a length that is not positive or exceeds what is left gives an empty value.
 */
#include "qx_vst/engine/queue/streams.h"

#include "qx_vst/engine/values/mp_blob.h"

#include <vector>

namespace qx {

void my_output_stream::WriteText(const std::wstring& text)
{
    std::u16string units = ToUtf16(text);
    int32_t count = (int32_t)units.size();
    *this << count;
    if (count > 0)
        Write(units.data(), count * 2);
}

void my_output_stream::WriteBlob(const MpBlob& blob)
{
    int32_t size = blob.getSize();
    *this << size;
    if (size > 0)
        Write(blob.getData(), size);
}

my_input_stream& my_input_stream::operator>>(std::wstring& v)
{
    int32_t count = 0;
    *this >> count;
    v.clear();
    // The upper limit keeps count * 2 inside an int: 0x3FFFFFFF units are 2147483646 bytes.
    // canRead comes before the allocation.
    if (count <= 0 || !canRead((int64_t)count * 2) || count > 0x3FFFFFFF)
        return *this;
    std::u16string units(count, u'\0');
    Read(units.data(), count * 2);
    v = FromUtf16(units);
    return *this;
}

my_input_stream& my_input_stream::operator>>(MpBlob& v)
{
    int32_t size = 0;
    *this >> size;
    if (size <= 0 || !canRead(size))
    {
        v.setValueRaw(0, nullptr);
        return *this;
    }
    std::vector<uint8_t> bytes(size);
    Read(bytes.data(), size);
    v.setValueRaw(size, bytes.data());
    return *this;
}

} // namespace qx
