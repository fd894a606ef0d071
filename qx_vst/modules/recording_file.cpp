#include "qx_vst/modules/recording_file.h"

#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/platform/file_io/file_worker.h"

namespace qx {

std::FILE* OpenRecordingFile(IQxShellDsp* shell, const std::wstring& name, const std::wstring& extension,
                             file_io::FileKind kind, std::wstring& path, std::wstring& message)
{
    message.clear();
    path = shell && !name.empty() ? shell->ResolveFileName(name, extension) : std::wstring();
    if (path.empty())
    {
        message = L"File open error : " + ShownName(name);
        if (!name.empty())
            message += L" (the name is not a file name inside the data folder)";
        return nullptr;
    }
    // The name the file takes in its folder must be one the system keeps as
    // a file of its own: on Windows "NUL.wav" is a device, "x.wav." another
    // file (on Linux every such name is plain).
    const std::wstring leaf = path.substr(path.find_last_of(L"/\\") + 1);
    if (!leaf.empty() && leaf != L"." && leaf != L".." && !file_io::IsPlainFileName(WStringToUtf8(leaf)))
    {
        message = L"File open error : " + path + L" (the name is not a plain file name)";
        path.clear();
        return nullptr;
    }
    // The data folder is made on first use, as for embedded files; below it
    // no link is followed (a file the user chose through one comes back from
    // the chooser as the full path it really has).
    const std::wstring folder = shell->getPluginDataFolder();
    if (IsInsideFolder(path, folder))
        file_io::MakeFolder(WStringToUtf8(folder));
    file_io::WriteRefusal why = file_io::WriteRefusal::None;
    std::FILE* f = file_io::OpenToReplace(WStringToUtf8(path), kind, why, WStringToUtf8(folder));
    if (!f)
    {
        const std::wstring reason = file_io::RefusalText(why, kind);
        message = L"File open error : " + path + (reason.empty() ? std::wstring() : L" (" + reason + L")");
        path.clear();
    }
    return f;
}

} // namespace qx
