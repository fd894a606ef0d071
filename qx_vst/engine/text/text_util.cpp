/*
 * Converts between wide strings and UTF-8 or code page 1252 bytes, copies text into fixed buffers,
 * and offers small trimming, case and slicing helpers. The conversions hand the work to shared
 * encode and decode routines and add the handling of null pointers. The functions keep no state,
 * and out-of-range counts are clamped.
 */
#include "qx_vst/engine/text/text_util.h"

#include <cstring>

namespace qx {

std::wstring Utf8ToWString(const char* utf8)
{
    return utf8 ? Utf8ToWString(std::string(utf8)) : std::wstring();
}

std::wstring Utf8ToWString(const std::string& utf8) { return DecodeUtf8(utf8.data(), utf8.size()); }

std::string WStringToUtf8(const std::wstring& text) { return EncodeUtf8(text); }

std::wstring Cp1252ToWString(const char* bytes)
{
    return bytes ? DecodeCp1252(bytes, std::strlen(bytes)) : std::wstring();
}
std::wstring Cp1252ToWString(const std::string& bytes) { return DecodeCp1252(bytes.data(), bytes.size()); }
// The Ansi functions are the code page 1252 ones under a second name; they do not ask for the
// system's code page.
std::wstring AnsiToWString(const char* bytes) { return Cp1252ToWString(bytes); }
std::wstring AnsiToWString(const std::string& bytes) { return Cp1252ToWString(bytes); }
std::string WStringToAnsi(const std::wstring& text) { return EncodeCp1252(text); }

void WStringToCp1252Buffer(const std::wstring& text, char* buffer, int32_t size)
{
    if (!buffer || size < 1)
        return;
    const std::string bytes = EncodeCp1252(text);
    // The size includes the terminator, so at most size - 1 bytes are copied and longer text is
    // cut; a size of 1 gives an empty string.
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
    // Here the size counts wchar_t elements, not bytes.
    const size_t n = text.size() < (size_t)(size - 1) ? text.size() : (size_t)(size - 1);
    text.copy(buffer, n);
    buffer[n] = L'\0';
}

// A fixed list, independent of the locale; it includes the no-break space 0xA0.
bool IsWhiteSpace(wchar_t wc)
{
    const uint32_t c = (uint32_t)wc;
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::wstring TrimLeft(const std::wstring& text)
{
    size_t i = 0;
    while (i < text.size() && IsWhiteSpace(text[i]))
        ++i;
    // With nothing but white space i equals the size, for which substr() returns an empty string.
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
    // Changes ASCII letters only; accented capitals stay as they are.
    for (wchar_t& c : out)
        if (c >= L'A' && c <= L'Z')
            c = (wchar_t)(c - L'A' + L'a');
    return out;
}

void ReplaceAll(std::wstring& text, const std::wstring& find, const std::wstring& replacement)
{
    // An empty search text matches at every position, so the loop below would not end.
    if (find.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(find, pos)) != std::wstring::npos)
    {
        text.replace(pos, find.size(), replacement);
        // Steps over the inserted text so that it is not searched again: replacing "a" by "aa"
        // turns "aba" into "aabaa" and stops.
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
    // Without this the subtraction below would wrap around for a count larger than the text.
    if ((size_t)count >= text.size())
        return text;
    return text.substr(text.size() - (size_t)count);
}

} // namespace qx
