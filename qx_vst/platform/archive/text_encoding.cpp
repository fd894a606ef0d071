#include "qx_vst/platform/archive/text_encoding.h"

#include <cstdint>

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

namespace {
// 0x80..0x9F of Windows-1252; zero marks the unassigned bytes.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
} // namespace

std::wstring DecodeCp1252(const char* bytes, size_t count)
{
    std::wstring out;
    if (!bytes)
        return out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        uint8_t b = (uint8_t)bytes[i];
        if (b >= 0x80 && b < 0xA0 && kCp1252High[b - 0x80] != 0)
            out.push_back((wchar_t)kCp1252High[b - 0x80]);
        else
            out.push_back((wchar_t)b);
    }
    return out;
}

char EncodeCp1252(wchar_t wc)
{
    const uint32_t c = (uint32_t)wc;
    if (c < 0x80 || (c >= 0xA0 && c < 0x100))
        return (char)c;
    if (c < 0xA0) // the unassigned bytes stand for themselves
        return kCp1252High[c - 0x80] == 0 ? (char)c : '?';
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] != 0 && kCp1252High[i] == c)
            return (char)(0x80 + i);
    return '?';
}

std::string EncodeCp1252(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text)
        out.push_back(EncodeCp1252(wc));
    return out;
}

std::vector<uint8_t> ToUtf16LeBytes(const std::wstring& text)
{
    const std::u16string units = ToUtf16(text);
    std::vector<uint8_t> out(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i)
    {
        out[2 * i] = (uint8_t)(units[i] & 0xFF);
        out[2 * i + 1] = (uint8_t)(units[i] >> 8);
    }
    return out;
}

std::wstring FromUtf16LeBytes(const void* data, size_t byteCount)
{
    if (!data || byteCount < 2)
        return {};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::u16string units(byteCount / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = (char16_t)(p[2 * i] | (p[2 * i + 1] << 8));
    return FromUtf16(units);
}

} // namespace qx
