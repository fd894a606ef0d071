/*
 * Carries wide strings and blobs through the binary streams as an int32 length followed by raw
 * data. Text travels as UTF-16 code units, so the writer converts through ToUtf16 and the reader
 * back through FromUtf16. A zero length has no data after it, and the readers ask for none when
 * the length is zero or negative.
 */
#include "qx_vst/engine/streams.h"

#include "qx_vst/engine/mp_blob.h"

#include <vector>

namespace qx {

std::u16string ToUtf16(const std::wstring& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t wc : text)
    {
        uint32_t c = (uint32_t)wc;
        if (c >= 0x10000 && c <= 0x10FFFF)
        {
            // U+1F600 leaves 0xF600 here: the upper bits give 0xD83D, the low ten bits 0xDE00.
            c -= 0x10000;
            out.push_back((char16_t)(0xD800 + (c >> 10)));
            out.push_back((char16_t)(0xDC00 + (c & 0x3FF)));
        }
        else
            out.push_back((char16_t)(c > 0x10FFFF ? 0xFFFD : c));
    }
    return out;
}

std::wstring FromUtf16(const std::u16string& units)
{
    std::wstring out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i)
    {
        uint32_t c = units[i];
        // Only a high surrogate directly followed by a low one is joined; a lone one passes
        // through unchanged.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back((wchar_t)c);
    }
    return out;
}

} // namespace qx

namespace qx {

void my_output_stream::WriteText(const std::wstring& text)
{
    std::u16string units = ToUtf16(text);
    // Counts UTF-16 units, not bytes: "A" plus U+1F600 is 3 units and 6 bytes.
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
    if (count <= 0)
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
    if (size <= 0)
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
