#pragma once
// Positions in C streams as 64-bit offsets: a recording grows past 2 GiB,
// and `long` has 32 bits on Windows.
#include <cstdint>
#include <cstdio>

namespace qx::file_io {

// whence is SEEK_SET, SEEK_CUR or SEEK_END; true when the stream moved.
bool SeekFile(std::FILE* f, int64_t offset, int whence);
// -1 when the position cannot be told.
int64_t TellFile(std::FILE* f);

} // namespace qx::file_io
