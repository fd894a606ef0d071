#include "qx_vst/document/project/imbedded_file.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <optional>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/archive/archive_exception.h"
#include "qx_vst/platform/file_io/guarded_write.h"
#include "qx_vst/registry/module_registry.h"
#include "qx_vst/platform/file_io/system_path.h"

namespace qx {

const ArchiveClass imbedded_file::kArchiveClass("imbedded_file", 1, &imbedded_file::CreateObject);

namespace {
namespace fs = std::filesystem;

fs::path ToFsPath(const std::wstring& path) { return file_io::SystemPath(WStringToUtf8(path)); }

// A file beside the library is the user's once it is as new as the library:
// it is written only when missing or older than the library (and then only
// when its content differs). A link is never trusted and is replaced. A
// module library or a hosted plug-in is code the plug-in loads: it is kept
// only while its bytes are the embedded ones, whatever its time.
// Code the plug-in loads from the folder: module libraries and the VST 2
// plug-ins a project hosts.
bool IsLoadedAsCode(const std::wstring& leaf)
{
    std::wstring ext = GetExtension(leaf);
    for (wchar_t& c : ext)
        c = (wchar_t)std::towlower((wint_t)c);
    return ModuleRegistry::IsModuleLibraryName(leaf) || ext == L"so" || ext == L"dll";
}

bool NeedsWriting(const std::wstring& folder, const std::wstring& leaf, const fs::path& library,
                  const std::vector<uint8_t>& data)
{
    const std::string folderText = WStringToUtf8(folder), name = WStringToUtf8(leaf);
    if (IsLoadedAsCode(leaf))
        return !file_io::HoldsBytes(folderText, name, data);
    const fs::path target = ToFsPath(folder) / ToFsPath(leaf);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (ec || !fs::exists(status))
        return true;
    if (fs::is_symlink(status))
        return true;
    if (!fs::is_regular_file(status))
        return true; // replacing it fails and says so
    const fs::file_time_type written = fs::last_write_time(target, ec);
    if (ec)
        return false;
    const fs::file_time_type built = fs::last_write_time(library, ec);
    if (ec || library.empty())
        return false; // no library to compare with: the file stays as it is
    if (written >= built)
        return false;
    return !file_io::HoldsBytes(folderText, name, data);
}

std::wstring ReasonOf(file_io::WriteRefusal why, int error)
{
    std::wstring reason = file_io::RefusalText(why, file_io::FileKind::Wave);
    if (reason.empty())
        reason = Utf8ToWString(std::strerror(error));
    return reason;
}
} // namespace

void imbedded_file::Serialize(Archive& ar)
{
    if (ar.IsStoring())
        throw ArchiveException(ArchiveException::Cause::WriteOnly,
                               "archive: an embedded file record cannot be stored");
    std::wstring name = ar.ReadString();
    uint32_t length = 0;
    ar >> length;
    // A damaged length must not size a huge buffer.
    if (length > ar.getRemaining())
        throw ArchiveException(ArchiveException::Cause::EndOfFile,
                               "archive: embedded file \"" + WStringToUtf8(name) + "\" announces " +
                                   std::to_string(length) + " bytes, only " +
                                   std::to_string(ar.getRemaining()) + " are left");
    std::vector<uint8_t> data(length);
    if (length > 0)
        ar.Read(data.data(), length);
    name_ = std::move(name);
    data_ = std::move(data);
}

std::wstring imbedded_file::getFileName() const { return FileNameOf(name_); }

std::wstring imbedded_file::FileNameOf(const std::wstring& name)
{
    const size_t cut = name.find_last_of(L"\\/");
    std::wstring leaf = cut == std::wstring::npos ? name : name.substr(cut + 1);
    if (leaf.empty() || leaf == L"." || leaf == L".." ||
        leaf.find_first_of(std::wstring(L":\0", 2)) != std::wstring::npos)
        return {};
    return leaf;
}

bool imbedded_file::isKeptInMemory() const { return IsKeptInMemory(name_); }

bool imbedded_file::IsKeptInMemory(const std::wstring& name)
{
    const std::wstring leaf = FileNameOf(name);
    const std::wstring ext = leaf.empty() ? std::wstring() : GetExtension(leaf);
    return ext == L"mid" || ext == L"wav" || ext == L"sf2";
}

std::wstring imbedded_file::Extract(const std::wstring& folder, const std::wstring& library,
                                    std::wstring* error) const
{
    auto fail = [&](const std::wstring& reason, const std::wstring& file) {
        if (error)
            *error = L"Unable to write to VST Plugin Folder: " + reason + L". File: " + ShownName(file) + L".";
        return std::wstring();
    };
    const std::wstring leaf = getFileName();
    const std::optional<std::wstring> target =
        leaf.empty() ? std::nullopt : CombinePathAndFileConfined(folder, leaf);
    if (!target || !file_io::IsPlainFileName(WStringToUtf8(leaf)))
        return fail(L"the name is not a plain file name", name_);

    if (!NeedsWriting(folder, leaf, ToFsPath(library), data_))
        return *target;
    const file_io::WriteRefusal why = file_io::PutFile(WStringToUtf8(folder), WStringToUtf8(leaf), data_);
    if (why != file_io::WriteRefusal::None)
        return fail(ReasonOf(why, errno), *target);
    return *target;
}

} // namespace qx
