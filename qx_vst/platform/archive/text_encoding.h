#pragma once
// Wide text at byte boundaries. In memory text is std::wstring (one code point
// per element); UTF-16 and Windows-1252 exist only where bytes are read or
// written. Pure functions, any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

// Code points above U+FFFF become surrogate pairs; values beyond U+10FFFF U+FFFD.
std::u16string ToUtf16(const std::wstring& text);
// Surrogate pairs join; a lone surrogate is kept as it is.
std::wstring FromUtf16(const std::u16string& units);

// UTF-16LE bytes, no terminator; an odd last byte is ignored.
std::vector<uint8_t> ToUtf16LeBytes(const std::wstring& text);
std::wstring FromUtf16LeBytes(const void* data, size_t byteCount);

// Windows-1252, one byte per character. The five unassigned bytes map to the
// C1 control of the same value, so every byte string survives a round trip.
std::wstring DecodeCp1252(const char* bytes, size_t count);
// Characters the code page lacks become '?'.
std::string EncodeCp1252(const std::wstring& text);
char EncodeCp1252(wchar_t c);

} // namespace qx
