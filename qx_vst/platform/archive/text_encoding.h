#pragma once
// Wide text at byte boundaries. In memory text is std::wstring: one code
// point per element where wchar_t has 32 bits, UTF-16 units (a code point
// above U+FFFF as a surrogate pair) where it has 16. UTF-8, UTF-16 and
// Windows-1252 exist only where bytes are read or written. Pure functions,
// any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

// The conversions for either width of wide character, so that both forms are
// tested on every system: char32_t text holds code points, char16_t text
// UTF-16 units. The std::wstring functions below are these at the width
// wchar_t has.
template <class Wide> std::u16string WideToUtf16(const std::basic_string<Wide>& text);
template <class Wide> std::basic_string<Wide> WideFromUtf16(const std::u16string& units);
template <class Wide> std::basic_string<Wide> WideFromUtf8(const char* bytes, size_t count);
template <class Wide> std::string WideToUtf8(const std::basic_string<Wide>& text);
template <class Wide> std::string WideToCp1252(const std::basic_string<Wide>& text);

// Code points above U+FFFF become surrogate pairs; values beyond U+10FFFF U+FFFD.
std::u16string ToUtf16(const std::wstring& text);
// Surrogate pairs join (where wchar_t holds code points); a lone surrogate is
// kept as it is.
std::wstring FromUtf16(const std::u16string& units);

// UTF-8. Invalid bytes decode to U+FFFD; when encoding, lone surrogates and
// values beyond U+10FFFF become U+FFFD.
std::wstring DecodeUtf8(const char* bytes, size_t count);
std::string EncodeUtf8(const std::wstring& text);

// UTF-16LE bytes, no terminator; an odd last byte is ignored.
std::vector<uint8_t> ToUtf16LeBytes(const std::wstring& text);
std::wstring FromUtf16LeBytes(const void* data, size_t byteCount);

// Windows-1252, one byte per character. The five unassigned bytes map to the
// C1 control of the same value, so every byte string survives a round trip.
std::wstring DecodeCp1252(const char* bytes, size_t count);
// Characters the code page lacks become '?' (one for a surrogate pair).
std::string EncodeCp1252(const std::wstring& text);
char EncodeCp1252(wchar_t c);

} // namespace qx
