/*
 * Answers from a single stat call; a path it cannot examine counts as not plain.
 */
#include "qx_vst/platform/file_io/file_kind.h"

#include <sys/stat.h>

namespace qx::file_io {

bool IsPlainDataFile(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

} // namespace qx::file_io
