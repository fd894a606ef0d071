#include "qx_vst/engine/text/text_util.h"

#include <cstring>

namespace qx {

std::wstring Utf8ToWString(const char* utf8)
{
    return utf8 ? Utf8ToWString(std::string(utf8)) : std::wstring();
}

std::wstring Utf8ToWString(const std::string& s)
{
    std::wstring out;
    out.reserve(s.size());
    const size_t n = s.size();
    size_t i = 0;
    auto cont = [&](size_t k) { return k < n && ((uint8_t)s[k] & 0xC0) == 0x80; };
    while (i < n)
    {
        const uint8_t b = (uint8_t)s[i];
        uint32_t c = 0xFFFD;
        size_t len = 1;
        if (b < 0x80)
            c = b;
        else if (b >= 0xC2 && b < 0xE0 && cont(i + 1))
        {
            c = ((b & 0x1Fu) << 6) | ((uint8_t)s[i + 1] & 0x3Fu);
            len = 2;
        }
        else if (b >= 0xE0 && b < 0xF0 && cont(i + 1) && cont(i + 2))
        {
            uint32_t v = ((b & 0x0Fu) << 12) | (((uint8_t)s[i + 1] & 0x3Fu) << 6) |
                         ((uint8_t)s[i + 2] & 0x3Fu);
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF))
            {
                c = v;
                len = 3;
            }
        }
        else if (b >= 0xF0 && b < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3))
        {
            uint32_t v = ((b & 0x07u) << 18) | (((uint8_t)s[i + 1] & 0x3Fu) << 12) |
                         (((uint8_t)s[i + 2] & 0x3Fu) << 6) | ((uint8_t)s[i + 3] & 0x3Fu);
            if (v >= 0x10000 && v <= 0x10FFFF)
            {
                c = v;
                len = 4;
            }
        }
        out.push_back((wchar_t)c);
        i += len;
    }
    return out;
}

std::string WStringToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text)
    {
        uint32_t c = (uint32_t)wc;
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80)
            out.push_back((char)c);
        else if (c < 0x800)
        {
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

std::wstring Cp1252ToWString(const char* bytes)
{
    return bytes ? DecodeCp1252(bytes, std::strlen(bytes)) : std::wstring();
}
std::wstring Cp1252ToWString(const std::string& bytes) { return DecodeCp1252(bytes.data(), bytes.size()); }
std::wstring AnsiToWString(const char* bytes) { return Cp1252ToWString(bytes); }
std::wstring AnsiToWString(const std::string& bytes) { return Cp1252ToWString(bytes); }
std::string WStringToAnsi(const std::wstring& text) { return EncodeCp1252(text); }

void WStringToCp1252Buffer(const std::wstring& text, char* buffer, int32_t size)
{
    if (!buffer || size < 1)
        return;
    const std::string bytes = EncodeCp1252(text);
    const size_t n = bytes.size() < (size_t)(size - 1) ? bytes.size() : (size_t)(size - 1);
    std::memcpy(buffer, bytes.data(), n);
    buffer[n] = '\0';
}

void WStringToAnsiBuffer(const std::wstring& text, char* buffer, int32_t size)
{
    WStringToCp1252Buffer(text, buffer, size);
}

void WStringToBuffer(const std::wstring& text, wchar_t* buffer, int32_t size)
{
    if (!buffer || size < 1)
        return;
    const size_t n = text.size() < (size_t)(size - 1) ? text.size() : (size_t)(size - 1);
    text.copy(buffer, n);
    buffer[n] = L'\0';
}

bool IsWhiteSpace(wchar_t wc)
{
    const uint32_t c = (uint32_t)wc;
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::wstring TrimLeft(const std::wstring& text)
{
    size_t i = 0;
    while (i < text.size() && IsWhiteSpace(text[i]))
        ++i;
    return text.substr(i);
}

std::wstring TrimRight(const std::wstring& text)
{
    size_t n = text.size();
    while (n > 0 && IsWhiteSpace(text[n - 1]))
        --n;
    return text.substr(0, n);
}

std::wstring Trim(const std::wstring& text) { return TrimLeft(TrimRight(text)); }

std::wstring ToLower(const std::wstring& text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        if (c >= L'A' && c <= L'Z')
            c = (wchar_t)(c - L'A' + L'a');
    return out;
}

void ReplaceAll(std::wstring& text, const std::wstring& find, const std::wstring& replacement)
{
    if (find.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(find, pos)) != std::wstring::npos)
    {
        text.replace(pos, find.size(), replacement);
        pos += replacement.size();
    }
}

std::wstring Left(const std::wstring& text, int32_t count)
{
    return count <= 0 ? std::wstring() : text.substr(0, (size_t)count);
}

std::wstring Right(const std::wstring& text, int32_t count)
{
    if (count <= 0)
        return std::wstring();
    if ((size_t)count >= text.size())
        return text;
    return text.substr(text.size() - (size_t)count);
}

} // namespace qx
