#pragma once
// A new file opened for writing only if nothing of that name exists yet (not
// even a link), so nothing planted at the name is written through.
#include <cstdio>
#include <string>

namespace qx::file_io {

// The open file, or null with errno set (EEXIST when the name is taken).
std::FILE* CreateNewForWriting(const std::string& path);

} // namespace qx::file_io
