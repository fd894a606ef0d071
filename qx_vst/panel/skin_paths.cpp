/*
 * Turns image and file names into paths of existing files below a given folder, and splits names
 * into base and extension. ConfineSkinName first reduces a name to plain parts joined by '/', or
 * refuses it; FindFileIgnoringCase then walks those parts from the folder down, letting MatchEntry
 * pick one entry at each level. FindSiblingFile joins the two steps for a file beside a known one.
 * An empty string or nullopt means refused or not found.
 */
#include "qx_vst/panel/skin_paths.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/file_io/system_path.h"

namespace qx {

namespace {

namespace fs = std::filesystem;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

fs::path ToPath(const std::wstring& s) { return file_io::SystemPath(WStringToUtf8(s)); }

// The entry of `dir` named `name`: exactly, else the first ignoring case
// (entries in sorted order, so the choice does not depend on the disk).
std::optional<fs::path> MatchEntry(const fs::path& dir, const std::wstring& name)
{
    // Errors are not reported: a folder that cannot be listed gives no names, and so no match.
    std::error_code ec;
    const fs::path exact = dir / WStringToUtf8(name);
    // symlink_status does not follow links, so a dangling link matches here and is turned down by
    // the is_regular_file test in FindFileIgnoringCase.
    if (fs::exists(fs::symlink_status(exact, ec)))
        return exact;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(file_io::Utf8Path(it->path().filename()));
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        if (EqualIgnoringCase(Utf8ToWString(n), name))
            return dir / n;
    return std::nullopt;
}

} // namespace

std::optional<std::wstring> ConfineSkinName(const std::wstring& name)
{
    std::wstring n = name;
    // Done first, so the checks below have a single separator to deal with.
    std::replace(n.begin(), n.end(), L'\\', L'/');
    if (n.find(L'\0') != std::wstring::npos)
        return std::nullopt;
    // A drive or device prefix: only the file's own name counts.
    if (n.find(L':') != std::wstring::npos)
    {
        // "C:\art\knob.png" becomes "knob.png"; "C:" alone becomes empty and is refused next.
        const size_t slash = n.find_last_of(L"/:");
        n = n.substr(slash + 1);
    }
    if (n.empty() || n.front() == L'/')
        return std::nullopt;
    size_t start = 0;
    for (;;)
    {
        const size_t end = n.find(L'/', start);
        const std::wstring part =
            n.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // An empty part comes from a doubled or trailing slash, as in "a//b" or "a/".
        if (part.empty() || part == L"." || part == L"..")
            return std::nullopt;
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    return n;
}

// Does not check for ".." itself, so `relative` should come from ConfineSkinName.
std::wstring FindFileIgnoringCase(const std::wstring& folder, const std::wstring& relative)
{
    if (relative.empty())
        return {};
    fs::path at = folder.empty() ? fs::path(".") : ToPath(folder);
    size_t start = 0;
    for (;;)
    {
        const size_t end = relative.find(L'/', start);
        const std::wstring part =
            relative.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // The choice at each level is final: if "ART" matches the folder "Art", a second folder
        // "art" is not tried.
        const std::optional<fs::path> next = MatchEntry(at, part);
        if (!next)
            return {};
        at = *next;
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    std::error_code ec;
    if (!fs::is_regular_file(at, ec))
        return {};
    std::string s = file_io::Utf8Path(at);
    // "./name" for the working directory reads as the name itself.
    if (folder.empty() && s.rfind("./", 0) == 0)
        s.erase(0, 2);
    return Utf8ToWString(s);
}

std::wstring FindSiblingFile(const std::wstring& path, const std::wstring& fileName)
{
    // Found paths end in the system's separator: a backslash on Windows
    // (where '/' separates too); on Linux a backslash is part of a name.
    const size_t slash = path.find_last_of(fs::path::preferred_separator == L'\\' ? L"\\/" : L"/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    const std::optional<std::wstring> name = ConfineSkinName(fileName);
    if (!name)
        return {};
    return FindFileIgnoringCase(folder, *name);
}

std::wstring ImageNameExtension(const std::wstring& name)
{
    for (size_t i = name.size(); i-- > 0;)
    {
        // A dot before the last separator belongs to a folder: "v1.2/knob" has no extension.
        if (IsSeparator(name[i]))
            return {};
        if (name[i] == L'.')
            return i == 0 ? std::wstring() : name.substr(i + 1);
    }
    return {};
}

// The counterpart of ImageNameExtension: "dial.big.png" splits into "dial.big" and "png", while
// ".png" is all base name.
std::wstring ImageBaseName(const std::wstring& name)
{
    for (size_t i = name.size(); i-- > 0;)
    {
        if (IsSeparator(name[i]))
            return name;
        if (name[i] == L'.')
            return i == 0 ? name : name.substr(0, i);
    }
    return name;
}

} // namespace qx
