#pragma once
// Finding the files a project or a skin names, inside their folder only:
// '\' reads as '/'; empty, absolute and ".." names are refused; a name with
// a drive or ':' is taken by its last component; each component is matched
// exactly first, then ignoring case (projects made on case-blind file
// systems). docs/skins-and-images.md gives the whole rule. Any thread.
#include <optional>
#include <string>

namespace qx {

// The name made relative and checked: components joined by '/', none empty,
// "." or "..", no zero character. No value when refused.
std::optional<std::wstring> ConfineSkinName(const std::wstring& name);

// The existing regular file `relative` (already confined) names under
// `folder` (empty: the working directory), each component matched exactly
// first, then ignoring case; empty when there is none.
std::wstring FindFileIgnoringCase(const std::wstring& folder, const std::wstring& relative);

// A file named `fileName` in the folder of the file `path`, matched the
// same way; empty when there is none.
std::wstring FindSiblingFile(const std::wstring& path, const std::wstring& fileName);

// The text after the last '.' of the last path component ('\' and '/' both
// separate), empty when there is none; a '.' first in the name is none.
std::wstring ImageNameExtension(const std::wstring& name);

// The name without that extension (and its '.').
std::wstring ImageBaseName(const std::wstring& name);

} // namespace qx
