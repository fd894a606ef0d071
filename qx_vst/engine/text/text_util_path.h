#pragma once
// File paths as wide text. Both '\' and '/' count as separators when paths
// are taken apart (project files carry '\'); joins use '/'. Any thread.
#include <optional>
#include <string>

namespace qx {

// Lower-case text after the last '.' of the file name; empty when the name
// has none or the only '.' is the path's first character.
std::wstring GetExtension(const std::wstring& path);
// The path without the text from its last '.' on (when that '.' lies in the
// file name).
std::wstring StripExtension(const std::wstring& path);
// The file name: text after the last '\', else after the last '/'.
std::wstring StripPath(const std::wstring& path);
// folder keeps its trailing separator; extension is lower case.
void SplitPath(const std::wstring& path, std::wstring& title, std::wstring& folder, std::wstring& extension);
// folder + '/' + file with exactly one separator between them (none added to
// an empty folder). For trusted names only; see CombinePathAndFileConfined.
std::wstring CombinePathAndFile(const std::wstring& folder, const std::wstring& file);
// Joins a name that comes from outside (a project, a chunk, a skin) to its
// folder, '\' read as '/'. Refused (no value) when the name is empty,
// absolute, starts with a drive letter, contains a ".." or empty component,
// or holds a zero character: the result never leaves the folder.
std::optional<std::wstring> CombinePathAndFileConfined(const std::wstring& folder, const std::wstring& name);
// path names something below folder: folder is a leading part of it that
// ends at a separator (its own trailing one, or either separator after it).
bool IsInsideFolder(const std::wstring& path, const std::wstring& folder);
// A regular file that can be opened for reading.
bool FileExists(const std::wstring& path);
// A name as a message shows it: a zero character (which would end the
// message there) appears as "\0".
std::wstring ShownName(const std::wstring& name);

} // namespace qx
