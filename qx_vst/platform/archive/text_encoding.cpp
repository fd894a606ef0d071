/*
 * Converts wide text to and from UTF-16, UTF-8 and Windows-1252. The work is done in templates
 * over the element type, because wchar_t holds UTF-16 units on some platforms and whole code
 * points on others; thin wrappers fix them to std::wstring. Bad input does not raise an error: the
 * UTF-16 paths keep lone surrogates, the UTF-8 paths put U+FFFD in place of what they cannot
 * convert, and Windows-1252 output uses a question mark.
 */
#include "qx_vst/platform/archive/text_encoding.h"

#include <cstdint>

namespace qx {

namespace {

// True where one element is a UTF-16 unit, as wchar_t is on Windows; four-byte elements hold a
// whole code point.
template <class Wide> constexpr bool kHoldsUnits = sizeof(Wide) == 2;

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c < 0xE000; }

// The code point at text[i] and how many elements it takes: a pair of
// surrogates joins where the text holds UTF-16 units, a lone one stands as it is.
template <class Wide> uint32_t CodePointAt(const std::basic_string<Wide>& text, size_t i, size_t& length)
{
    uint32_t c = (uint32_t)text[i];
    length = 1;
    if constexpr (kHoldsUnits<Wide>)
    {
        c &= 0xFFFF;
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate((uint32_t)text[i + 1] & 0xFFFF))
        {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (((uint32_t)text[i + 1] & 0xFFFF) - 0xDC00);
            length = 2;
        }
    }
    return c;
}

template <class Wide> void AppendCodePoint(std::basic_string<Wide>& out, uint32_t c)
{
    if (kHoldsUnits<Wide> && c >= 0x10000)
    {
        // The reverse of CodePointAt: 0x1F600 leaves 0xF600, whose upper bits 0x3D and lower bits
        // 0x200 give D83D DE00.
        c -= 0x10000;
        out.push_back((Wide)(0xD800 + (c >> 10)));
        out.push_back((Wide)(0xDC00 + (c & 0x3FF)));
    }
    else
        out.push_back((Wide)c);
}

} // namespace

template <class Wide> std::u16string WideToUtf16(const std::basic_string<Wide>& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (Wide wc : text)
    {
        uint32_t c = (uint32_t)wc;
        // Two-byte elements are UTF-16 already and are copied as they are, lone surrogates
        // included.
        if constexpr (kHoldsUnits<Wide>)
            out.push_back((char16_t)c);
        else if (c >= 0x10000 && c <= 0x10FFFF)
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

template <class Wide> std::basic_string<Wide> WideFromUtf16(const std::u16string& units)
{
    std::basic_string<Wide> out;
    out.reserve(units.size());
    if constexpr (kHoldsUnits<Wide>)
    {
        for (char16_t u : units)
            out.push_back((Wide)u);
    }
    else
    {
        for (size_t i = 0; i < units.size(); ++i)
        {
            size_t length = 1;
            out.push_back((Wide)CodePointAt(units, i, length));
            // The loop itself steps by one; this skips the second half of a joined pair.
            i += length - 1;
        }
    }
    return out;
}

template <class Wide> std::basic_string<Wide> WideFromUtf8(const char* bytes, size_t n)
{
    std::basic_string<Wide> out;
    if (!bytes)
        return out;
    // Enough for any input: no sequence yields more elements than it has bytes, as four bytes give
    // at most two units.
    out.reserve(n);
    const auto* s = reinterpret_cast<const uint8_t*>(bytes);
    size_t i = 0;
    // The bound is tested first, so a sequence cut off at the end is not read past n.
    auto cont = [&](size_t k) { return k < n && (s[k] & 0xC0) == 0x80; };
    while (i < n)
    {
        const uint8_t b = s[i];
        // These defaults stand unless a whole valid sequence is found. A bad lead costs one byte
        // and the scan resumes at the next: E2 82 41 gives U+FFFD twice, then "A".
        uint32_t c = 0xFFFD;
        size_t len = 1;
        if (b < 0x80)
            c = b;
        else if (b >= 0xC2 && b < 0xE0 && cont(i + 1))
        {
            c = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        }
        else if (b >= 0xE0 && b < 0xF0 && cont(i + 1) && cont(i + 2))
        {
            const uint32_t v = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            // Refuses overlong forms and surrogates: E0 80 AF would give 0x2F, which has a
            // one-byte form. E2 82 AC gives 0x20AC and passes.
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF))
            {
                c = v;
                len = 3;
            }
        }
        else if (b >= 0xF0 && b < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3))
        {
            const uint32_t v = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                               (s[i + 3] & 0x3Fu);
            // F4 90 80 80 would give 0x110000, just above the last code point.
            if (v >= 0x10000 && v <= 0x10FFFF)
            {
                c = v;
                len = 4;
            }
        }
        AppendCodePoint(out, c);
        i += len;
    }
    return out;
}

template <class Wide> std::string WideToUtf8(const std::basic_string<Wide>& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        size_t length = 1;
        uint32_t c = CodePointAt(text, i, length);
        i += length;
        // Pairs of UTF-16 units are joined by now, so a surrogate left here stands alone and has
        // no valid UTF-8 form.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80)
            out.push_back((char)c);
        else if (c < 0x800)
        {
            // The lead byte takes the bits above the lowest six: U+00E9 becomes C3 A9.
            out.push_back((char)(0xC0 | (c >> 6)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            out.push_back((char)(0xE0 | (c >> 12)));
            out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        }
        else
        {
            out.push_back((char)(0xF0 | (c >> 18)));
            out.push_back((char)(0x80 | ((c >> 12) & 0x3F)));
            out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string ToUtf16(const std::wstring& text) { return WideToUtf16(text); }
std::wstring FromUtf16(const std::u16string& units) { return WideFromUtf16<wchar_t>(units); }
std::wstring DecodeUtf8(const char* bytes, size_t count) { return WideFromUtf8<wchar_t>(bytes, count); }
std::string EncodeUtf8(const std::wstring& text) { return WideToUtf8(text); }

namespace {
// 0x80..0x9F of Windows-1252; zero marks the unassigned bytes.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
} // namespace

std::wstring DecodeCp1252(const char* bytes, size_t count)
{
    std::wstring out;
    if (!bytes)
        return out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        // Without the cast a signed char would make bytes from 0x80 up negative, and they would
        // miss the table.
        uint8_t b = (uint8_t)bytes[i];
        // Byte 0x80 becomes U+20AC; an unassigned byte such as 0x81 keeps its value, so
        // EncodeCp1252 can give it back.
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
    // A control code whose byte is assigned cannot be kept: 0x85 would read back as U+2026.
    if (c < 0xA0) // the unassigned bytes stand for themselves
        return kCp1252High[c - 0x80] == 0 ? (char)c : '?';
    // The position in the table gives the byte: U+2122 is found at 25 and becomes 0x99.
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] != 0 && kCp1252High[i] == c)
            return (char)(0x80 + i);
    return '?';
}

template <class Wide> std::string WideToCp1252(const std::basic_string<Wide>& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        size_t length = 1;
        const uint32_t c = CodePointAt(text, i, length);
        i += length;
        // Tested before the cast, which would cut 0x10041 down to "A" where wchar_t has 16 bits. A
        // surrogate pair gives one question mark, not two.
        out.push_back(c > 0xFFFF ? '?' : EncodeCp1252((wchar_t)c));
    }
    return out;
}

std::string EncodeCp1252(const std::wstring& text) { return WideToCp1252(text); }

// Writes the low byte first whatever the machine's byte order, with no byte order mark and no
// terminator.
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
    // An odd last byte is dropped: 5 bytes give 2 units. A byte order mark is not removed but
    // stays as the first character.
    std::u16string units(byteCount / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = (char16_t)(p[2 * i] | (p[2 * i + 1] << 8));
    return FromUtf16(units);
}

// The template bodies are visible only in this source file, so other files can link just to the
// types listed here. Both element widths are built on every platform, whichever one wchar_t has.
template std::u16string WideToUtf16(const std::u16string&);
template std::u16string WideToUtf16(const std::u32string&);
template std::u16string WideToUtf16(const std::wstring&);
template std::u16string WideFromUtf16(const std::u16string&);
template std::u32string WideFromUtf16(const std::u16string&);
template std::wstring WideFromUtf16(const std::u16string&);
template std::u16string WideFromUtf8(const char*, size_t);
template std::u32string WideFromUtf8(const char*, size_t);
template std::wstring WideFromUtf8(const char*, size_t);
template std::string WideToUtf8(const std::u16string&);
template std::string WideToUtf8(const std::u32string&);
template std::string WideToUtf8(const std::wstring&);
template std::string WideToCp1252(const std::u16string&);
template std::string WideToCp1252(const std::u32string&);
template std::string WideToCp1252(const std::wstring&);

} // namespace qx
