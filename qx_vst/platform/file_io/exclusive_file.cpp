/*
 * Creates a new file through CreateNew and drops the detailed reason for a refusal.
 */
#include "qx_vst/platform/file_io/exclusive_file.h"

#include "qx_vst/platform/file_io/guarded_write.h"

namespace qx::file_io {

std::FILE* CreateNewForWriting(const std::string& path)
{
    WriteRefusal why = WriteRefusal::None;
    return CreateNew(path, why);
}

} // namespace qx::file_io
