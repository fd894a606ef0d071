/*
 * Seeks and tells through the 64-bit stream calls of the system being built for.
 */
#include "qx_vst/platform/file_io/file_position.h"

#if !defined(_WIN32)
#include <sys/types.h>
#endif

namespace qx::file_io {

bool SeekFile(std::FILE* f, int64_t offset, int whence)
{
#if defined(_WIN32)
    return _fseeki64(f, offset, whence) == 0;
#else
    // Fails the build where the cast below would cut off large offsets.
    static_assert(sizeof(off_t) == 8, "64-bit file offsets");
    return fseeko(f, (off_t)offset, whence) == 0;
#endif
}

int64_t TellFile(std::FILE* f)
{
#if defined(_WIN32)
    return _ftelli64(f);
#else
    return (int64_t)ftello(f);
#endif
}

} // namespace qx::file_io
