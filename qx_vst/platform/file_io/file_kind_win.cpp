#include <filesystem>

#include "qx_vst/platform/file_io/file_kind.h"
#include "qx_vst/platform/file_io/system_path.h"

namespace qx::file_io {

// Windows keeps no execute bits; the runtime library derives them from the
// name (programs and scripts), which is what this check is about.
bool IsPlainDataFile(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(SystemPath(path), ec);
    constexpr fs::perms anyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return !ec && fs::is_regular_file(st) && (st.permissions() & anyExec) == fs::perms::none;
}

} // namespace qx::file_io
