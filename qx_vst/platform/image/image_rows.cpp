// Reading an image file whole, for every system's decoders.
#include "qx_vst/platform/image/image_decode.h"

#include "qx_vst/platform/file_io/system_path.h"

#include <cstdio>

namespace qx::platform {

// The result is all or nothing: whatever was gathered before a failure is dropped.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, size_t maxBytes)
{
    bytes.clear();
    std::FILE* f = file_io::OpenFile(path, "rb");
    if (!f)
        return false;
    bool ok = true;
    uint8_t buffer[65536];
    for (;;)
    {
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (n == 0)
        {
            // A zero count means either the end or a read error, so an empty file succeeds with no
            // bytes.
            ok = !std::ferror(f);
            break;
        }
        // Tested before appending: exactly maxBytes passes, one byte more fails.
        if (bytes.size() + n > maxBytes)
        {
            ok = false;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(f);
    if (!ok)
        bytes.clear();
    return ok;
}

} // namespace qx::platform
