/*
 * Supplies the default way to open a module's file: the name is resolved to a path first, and an
 * empty path or a failed open both give null.
 */
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"

#include <filesystem>
#include <fstream>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/file_io/system_path.h"

namespace qx {

std::unique_ptr<std::istream> IQxShellDsp::OpenFile(const std::wstring& name, const std::wstring& defaultExt)
{
    const std::wstring path = ResolveFileName(name, defaultExt);
    if (path.empty())
        return nullptr;
    auto file = std::make_unique<std::ifstream>(file_io::SystemPath(WStringToUtf8(path)), std::ios::binary);
    if (!*file)
        return nullptr;
    return file;
}

} // namespace qx
