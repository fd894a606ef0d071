#pragma once
// The file a recorder writes, made when its graph opens: the name resolved
// as every file name is (a full path as given, other names in the data
// folder), the data folder made when the file lies in it (no other folder is
// ever made), and the file replaced only when it is empty or of the kind the
// recorder writes, never through a link at its name nor, below the data
// folder, through a link at any folder there.
#include <cstdio>
#include <string>

#include "qx_vst/platform/file_io/guarded_write.h"

namespace qx {

class IQxShellDsp;

// The open file, or null with the one message to show (the resolved path,
// or the name when none resolves, after "File open error : "). `path` is the
// resolved path, empty when nothing was opened.
std::FILE* OpenRecordingFile(IQxShellDsp* shell, const std::wstring& name, const std::wstring& extension,
                             file_io::FileKind kind, std::wstring& path, std::wstring& message);

} // namespace qx
