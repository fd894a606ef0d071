/*
 * Turns UTF-8 paths into the form the system takes, and back. On Windows the opening and
 * std::filesystem helpers go through WidePath, so they share its separators and long-path prefix,
 * which Utf8FromWide takes off again. Elsewhere the strings pass unchanged.
 */
#include "qx_vst/platform/file_io/system_path.h"

#include "qx_vst/platform/archive/text_encoding.h"

namespace qx::file_io {

#if defined(_WIN32)

std::wstring WidePath(const std::string& utf8)
{
    std::wstring wide = DecodeUtf8(utf8.data(), utf8.size());
    // Done before the tests below, which look for backslashes only; a path with the "\\?\" prefix
    // would also not have its '/' converted by the system.
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    // Paths already starting with "\\?\" or "\\.\" are neither, so they get no second prefix. A
    // long "C:\a" becomes "\\?\C:\a", and a long "\\srv\a" becomes "\\?\UNC\srv\a".
    const bool drive = wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\';
    const bool share = wide.size() >= 2 && wide[0] == L'\\' && wide[1] == L'\\' &&
                       (wide.size() < 3 || (wide[2] != L'?' && wide[2] != L'.'));
    // Below MAX_PATH with room for a file name, the plain form keeps relative
    // parts working; beyond it only the prefixed form opens at all.
    if (wide.size() >= 248 && (drive || share))
        wide = drive ? L"\\\\?\\" + wide : L"\\\\?\\UNC\\" + wide.substr(2);
    return wide;
}

std::string Utf8FromWide(const std::wstring& wide)
{
    // The UNC form is tested first because it also begins with the shorter prefix: "\\?\UNC\srv\a"
    // loses 8 characters and becomes "\\srv\a".
    std::wstring w = wide;
    if (w.rfind(L"\\\\?\\UNC\\", 0) == 0)
        w = L"\\\\" + w.substr(8);
    else if (w.rfind(L"\\\\?\\", 0) == 0)
        w = w.substr(4);
    return EncodeUtf8(w);
}

std::filesystem::path SystemPath(const std::string& utf8) { return std::filesystem::path(WidePath(utf8)); }

std::string Utf8Path(const std::filesystem::path& path) { return Utf8FromWide(path.wstring()); }

std::FILE* OpenFile(const std::string& utf8, const char* mode)
{
    std::wstring wideMode;
    for (const char* m = mode; m && *m; ++m)
        wideMode.push_back((wchar_t)(unsigned char)*m);
    return _wfopen(WidePath(utf8).c_str(), wideMode.c_str());
}

bool IsFullPath(const std::string& p)
{
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    // The separator is required: "C:a.wav" depends on the drive's current folder and is not full.
    const bool drive = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                       p[1] == ':' && sep(p[2]);
    const bool share = p.size() >= 3 && sep(p[0]) && sep(p[1]) && p[2] != '?' && p[2] != '.';
    return drive || share;
}

#else

bool IsFullPath(const std::string& p) { return !p.empty() && p[0] == '/'; }

std::filesystem::path SystemPath(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string Utf8Path(const std::filesystem::path& path) { return path.string(); }

std::FILE* OpenFile(const std::string& utf8, const char* mode) { return std::fopen(utf8.c_str(), mode); }

#endif

} // namespace qx::file_io
