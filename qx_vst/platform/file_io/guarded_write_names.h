#pragma once
// Names the guarded writers check, on every system. Internal to file_io.
#include <cstddef>
#include <string>

namespace qx::file_io {

// One component: not empty, ".", ".." and without a separator or a zero.
bool IsPlainName(const std::string& name);
// Cut to at most n bytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& s, size_t n);

} // namespace qx::file_io
