/*
 * Takes files carried inside an archive and places them on disk. Serialize reads a name and its
 * bytes; Extract cuts the name down to its last component, asks NeedsWriting whether the copy on
 * disk may stay, and otherwise writes a temporary file and renames it over the target. The name
 * and the bytes are the only state, and extracting changes neither, so Extract can be called
 * again.
 */
#include "qx_vst/document/imbedded_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/archive/archive_exception.h"

namespace qx {

const ArchiveClass imbedded_file::kArchiveClass("imbedded_file", 1, &imbedded_file::CreateObject);

namespace {
namespace fs = std::filesystem;

fs::path ToFsPath(const std::wstring& path)
{
#ifdef _WIN32
    return fs::path(path);
#else
    // Outside Windows the wide text is turned into UTF-8 first, so the resulting file name does
    // not depend on the current locale.
    return fs::path(WStringToUtf8(path));
#endif
}

bool SameContent(const fs::path& p, const std::vector<uint8_t>& data)
{
    std::error_code ec;
    // A link is replaced, never trusted for what it points to.
    if (fs::is_symlink(fs::symlink_status(p, ec)))
        return false;
    // The sizes are compared before any byte is read. A failed size query sets ec, and that counts
    // as different content.
    if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) != data.size() || ec)
        return false;
    std::ifstream f(p, std::ios::binary);
    if (!f)
        return false;
    char buffer[65536];
    size_t at = 0;
    while (at < data.size())
    {
        // 100000 bytes are compared as a block of 65536 and one of 34464. A short read means the
        // file no longer holds what its size promised and counts as different.
        const size_t n = std::min(sizeof buffer, data.size() - at);
        if (!f.read(buffer, (std::streamsize)n))
            return false;
        // The cast matters for bytes above 127: where char is signed, 0xE9 in the file arrives as
        // -23 and would not equal the stored 233.
        if (!std::equal(buffer, buffer + n, data.begin() + (std::ptrdiff_t)at,
                        [](char a, uint8_t b) { return (uint8_t)a == b; }))
            return false;
        at += n;
    }
    return true;
}

// A file beside the library is the user's once it is as new as the library:
// it is written only when missing or older than the library (and then only
// when its content differs). A link is never trusted and is replaced.
bool NeedsWriting(const fs::path& target, const fs::path& library,
                  const std::vector<uint8_t>& data)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    // A status that cannot be read counts as missing: the write is attempted, and Extract reports
    // the failure if it does not succeed.
    if (ec || !fs::exists(status))
        return true;
    if (fs::is_symlink(status))
        return true;
    if (!fs::is_regular_file(status))
        return true; // replacing it fails and says so
    const fs::file_time_type written = fs::last_write_time(target, ec);
    // Without a write time the target cannot be shown to be older than the library, so it is kept.
    if (ec)
        return false;
    const fs::file_time_type built = fs::last_write_time(library, ec);
    if (ec || library.empty())
        return false; // no library to compare with: the file stays as it is
    if (written >= built)
        return false;
    // An older file with equal content keeps its old time, so the next call compares the content
    // again.
    return !SameContent(target, data);
}

// Unique beside the target, also between two instances writing at once.
std::wstring TemporaryName(const std::wstring& path)
{
    // The counter separates calls in this process that see the same clock value; the clock part
    // helps separate processes, whose counters all start at 1.
    static std::atomic<uint32_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return path + L".~" + std::to_wstring((unsigned long long)now) + L"-" +
           std::to_wstring(counter.fetch_add(1) + 1) + L".tmp";
}
} // namespace

void imbedded_file::Serialize(Archive& ar)
{
    if (ar.IsStoring())
        throw ArchiveException(ArchiveException::Cause::WriteOnly,
                               "archive: an embedded file record cannot be stored");
    // Name and bytes go into locals first, so an exception on the way leaves the object as it was.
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
    // Both separators count on each platform: "C:\kits\snare.wav" and "kits/snare.wav" both give
    // "snare.wav". A name ending in a separator leaves nothing and is refused below.
    const size_t cut = name.find_last_of(L"\\/");
    std::wstring leaf = cut == std::wstring::npos ? name : name.substr(cut + 1);
    // The explicit length 2 makes the null character part of the searched set; without it the
    // literal would end after the colon.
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

// Answers the full path both when the file was written and when the existing one was kept. An
// empty result means failure, with the reason in error if the caller passed one.
std::wstring imbedded_file::Extract(const std::wstring& folder, const std::wstring& library,
                                   std::wstring* error) const
{
    auto fail = [&](const std::wstring& why) {
        if (error)
            *error = L"Embedded file \"" + name_ + L"\" was not written: " + why;
        return std::wstring();
    };
    const std::wstring leaf = getFileName();
    const std::optional<std::wstring> target =
        leaf.empty() ? std::nullopt : CombinePathAndFileConfined(folder, leaf);
    if (!target)
        return fail(L"its name is not a plain file name.");

    const fs::path path = ToFsPath(*target);
    if (!NeedsWriting(path, ToFsPath(library), data_))
        return *target;

    // The temporary lies in the target's folder, so the rename stays on one volume and the old
    // file remains whole until the new one is complete.
    const std::wstring tempName = TemporaryName(*target);
    const fs::path temp = ToFsPath(tempName);
    std::error_code ec;
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        if (f && !data_.empty())
            f.write(reinterpret_cast<const char*>(data_.data()), (std::streamsize)data_.size());
        // Closed before the test, because buffered bytes may only reach the disk here and a full
        // disk would otherwise go unnoticed. Windows also does not normally rename a file that is
        // still open.
        f.close();
        if (!f)
        {
            fs::remove(temp, ec);
            return fail(L"the file \"" + tempName + L"\" could not be written.");
        }
    }
    fs::rename(temp, path, ec);
    if (ec)
    {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return fail(L"it could not replace \"" + *target + L"\".");
    }
    return *target;
}

} // namespace qx
