#pragma once
// What kind of file a path names, for callers that hand a file to another
// program. Any thread but the audio thread.
#include <string>

namespace qx::file_io {

// True when `path` (UTF-8) is a regular file, a link followed to one, that
// nobody may run: no execute bit for its owner, its group or others.
bool IsPlainDataFile(const std::string& path);

} // namespace qx::file_io
