#pragma once
// Paths travel through the runtime as UTF-8 std::string. Every open goes
// through these, so that on Windows the system sees the wide form (a UTF-8
// string handed to the C library there would be read in the ANSI code page).
#include <cstdio>
#include <filesystem>
#include <string>

namespace qx::file_io {

// The path for std::filesystem and the standard streams.
std::filesystem::path SystemPath(const std::string& utf8);
// Back to UTF-8 (a folder listing, a path the system gave).
std::string Utf8Path(const std::filesystem::path& path);
// fopen with a UTF-8 path; mode as fopen takes it.
std::FILE* OpenFile(const std::string& utf8, const char* mode);
// A full path of this system: "/..." on Linux; "C:\..." or
// "\\server\share\..." on Windows, either separator ("\\?\" and "\\.\"
// device paths are not files a user picks).
bool IsFullPath(const std::string& utf8);

#if defined(_WIN32)
// The UTF-16 form for the wide Windows API: '/' becomes '\', and a long
// absolute path gets the "\\?\" prefix that lifts the 260-character limit.
std::wstring WidePath(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);
#endif

} // namespace qx::file_io
