#pragma once
// Text conversions and small wide-text helpers shared by the whole runtime.
// Pure functions, any thread. "ANSI" text is Windows-1252; nothing here
// depends on the process locale.
#include <cstdint>
#include <string>

#include "qx_vst/platform/archive/text_encoding.h" // ToUtf16, FromUtf16

namespace qx {

// UTF-8 (XML, module-interface texts). Invalid bytes decode to U+FFFD; a null
// pointer gives an empty text.
std::wstring Utf8ToWString(const char* utf8);
std::wstring Utf8ToWString(const std::string& utf8);
std::string WStringToUtf8(const std::wstring& text);

// Windows-1252 (older module interface, hosted plug-ins). The ANSI forms are
// the same code page.
std::wstring AnsiToWString(const char* bytes);
std::wstring AnsiToWString(const std::string& bytes);
std::wstring Cp1252ToWString(const char* bytes);
std::wstring Cp1252ToWString(const std::string& bytes);
std::string WStringToAnsi(const std::wstring& text);

// Into a caller's buffer of size bytes (characters for the wide form): at most
// size - 1 of them, always terminated; nothing is written when size < 1.
void WStringToAnsiBuffer(const std::wstring& text, char* buffer, int32_t size);
void WStringToCp1252Buffer(const std::wstring& text, char* buffer, int32_t size);
void WStringToBuffer(const std::wstring& text, wchar_t* buffer, int32_t size);

// White space: ASCII tab to carriage return and space, and the Unicode
// spaces and line separators.
bool IsWhiteSpace(wchar_t c);
std::wstring Trim(const std::wstring& text);
std::wstring TrimLeft(const std::wstring& text);
std::wstring TrimRight(const std::wstring& text);
// ASCII letters only, so the result never depends on a locale.
std::wstring ToLower(const std::wstring& text);
// Left to right; the inserted replacement is not searched again. An empty
// search text changes nothing.
void ReplaceAll(std::wstring& text, const std::wstring& find, const std::wstring& replacement);
std::wstring Left(const std::wstring& text, int32_t count);
std::wstring Right(const std::wstring& text, int32_t count);

} // namespace qx
