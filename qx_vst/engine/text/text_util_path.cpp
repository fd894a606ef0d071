/*
 * Takes wide-text paths apart by scanning back from their end, and joins them again. SplitPath is
 * built from the extension and file-name functions, and the confined join checks a name before it
 * hands it to the plain join. Only FileExists touches the file system; the other functions compare
 * and cut text.
 */
#include "qx_vst/engine/text/text_util_path.h"

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/file_io/system_path.h"

#include <filesystem>
#include <fstream>

namespace qx {

namespace {
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
} // namespace

std::wstring GetExtension(const std::wstring& path)
{
    const std::wstring p = ToLower(path);
    // Index 0 is not examined, so ".cfg" has no extension here, while StripExtension does look at
    // it and leaves an empty text.
    for (size_t i = p.size(); i-- > 1;)
    {
        if (IsSeparator(p[i]))
            return std::wstring();
        if (p[i] == L'.')
            return p.substr(i + 1);
    }
    return std::wstring();
}

std::wstring StripExtension(const std::wstring& path)
{
    for (size_t i = path.size(); i-- > 0;)
    {
        if (IsSeparator(path[i]))
            return path;
        if (path[i] == L'.')
            return path.substr(0, i);
    }
    return path;
}

std::wstring StripPath(const std::wstring& path)
{
    size_t p = path.rfind(L'\\');
    if (p == std::wstring::npos)
        p = path.rfind(L'/');
    return p == std::wstring::npos ? path : path.substr(p + 1);
}

void SplitPath(const std::wstring& path, std::wstring& title, std::wstring& folder, std::wstring& extension)
{
    extension = GetExtension(path);
    const std::wstring r = StripExtension(path);
    title = StripPath(r);
    // The folder is what remains once the title is cut off the end: "a/b.wav" gives "a/", "b" and
    // "wav".
    folder = r.substr(0, r.size() - title.size());
}

std::wstring CombinePathAndFile(const std::wstring& folder, const std::wstring& file)
{
    std::wstring result = folder;
    if (!result.empty() && !IsSeparator(result.back()))
        result += L'/';
    if (!file.empty() && IsSeparator(file.front()))
        result.append(file, 1, std::wstring::npos);
    else
        result += file;
    return result;
}

std::optional<std::wstring> CombinePathAndFileConfined(const std::wstring& folder, const std::wstring& name)
{
    std::wstring n = name;
    // Done before the checks, so that they need to look for '/' alone.
    ReplaceAll(n, L"\\", L"/");
    if (n.empty() || n.front() == L'/' || n.find(L'\0') != std::wstring::npos)
        return std::nullopt;
    if (n.size() >= 2 && n[1] == L':')
        return std::nullopt;
    size_t start = 0;
    // The test is <= so that a trailing '/' yields one more, empty component: "a/" is refused.
    while (start <= n.size())
    {
        size_t end = n.find(L'/', start);
        if (end == std::wstring::npos)
            end = n.size();
        const std::wstring part = n.substr(start, end - start);
        if (part.empty() || part == L"..")
            return std::nullopt;
        start = end + 1;
    }
    return CombinePathAndFile(folder, n);
}

std::wstring ShownName(const std::wstring& name)
{
    std::wstring s;
    for (wchar_t c : name)
        s += c == L'\0' ? std::wstring(L"\\0") : std::wstring(1, c);
    return s;
}

bool IsInsideFolder(const std::wstring& path, const std::wstring& folder)
{
    if (folder.empty() || path.size() <= folder.size())
        return false;
    // The separator test keeps "a/bc" from counting as inside "a/b".
    return path.compare(0, folder.size(), folder) == 0 &&
           (IsSeparator(folder.back()) || IsSeparator(path[folder.size()]));
}

bool FileExists(const std::wstring& path)
{
    if (path.empty())
        return false;
    const std::filesystem::path p = file_io::SystemPath(WStringToUtf8(path));
    std::error_code ec;
    // Asked first because some platforms let a stream open a directory. The error-code form
    // reports failure without throwing.
    if (std::filesystem::is_directory(p, ec))
        return false;
    std::ifstream f(p, std::ios::binary);
    return f.is_open();
}

} // namespace qx
