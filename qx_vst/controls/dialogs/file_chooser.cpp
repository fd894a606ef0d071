/*
 * Lists one folder at a time and turns what is typed or activated into one absolute path. Ok moves
 * Open to Chosen or, when saving over something that exists, to AskOverwrite, from which
 * AnswerOverwrite goes on to Chosen or back to Open; Cancel works from any state. Enter and
 * SelectFilter both end in Refresh, so the entries follow the folder and the filter. Stored paths
 * share one text form, which resultName needs when it compares prefixes.
 */
#include "qx_vst/controls/dialogs/file_chooser.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/file_io/system_path.h"

namespace qx {

namespace fs = std::filesystem;

namespace {
// One component of a file name may hold this many bytes on the file systems here.
constexpr size_t kMaxComponentBytes = 255;

std::wstring Lower(std::wstring s)
{
    for (wchar_t& c : s)
        c = (wchar_t)std::towlower(c);
    return s;
}

fs::path ToPath(const std::wstring& w) { return file_io::SystemPath(WStringToUtf8(w)); }
// Paths are kept with '/' between their parts, also on Windows (where the
// system's separator is a backslash), so that names compare as text.
std::wstring FromPath(const fs::path& p)
{
    std::wstring s = Utf8ToWString(file_io::Utf8Path(p));
    if (fs::path::preferred_separator != L'/')
        std::replace(s.begin(), s.end(), static_cast<wchar_t>(fs::path::preferred_separator), L'/');
    return s;
}

// The error_code form does not throw: a path that cannot be examined counts as no folder. A link
// to a folder counts as one.
bool IsFolder(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Lexically normal and without a trailing separator (the root stays "/",
// or "C:/").
std::wstring Normal(const fs::path& p)
{
    const fs::path n = p.lexically_normal();
    std::wstring s = FromPath(n);
    // Keeps at least the root's length, so "/" and "C:/" survive the loop while "/data/kits/"
    // becomes "/data/kits".
    const size_t root = std::max<size_t>(FromPath(n.root_path()).size(), 1);
    while (s.size() > root && s.back() == L'/')
        s.pop_back();
    return s;
}

// When a folder on the way from `base` to the file `rest` is a link: the
// file's full path with every link resolved; else empty.
std::wstring ThroughLink(const fs::path& base, const fs::path& rest)
{
    std::error_code ec;
    fs::path at = base;
    bool linked = false;
    // Only the folders are examined. The file itself may be a link, or not exist yet.
    for (const fs::path& part : rest.parent_path())
    {
        at /= part;
        // symlink_status looks at the link itself, where a plain status call would report its
        // target.
        if (fs::is_symlink(fs::symlink_status(at, ec)))
        {
            linked = true;
            break;
        }
    }
    if (!linked)
        return {};
    // Only the folder is resolved, because canonical fails on a path that does not exist and the
    // file may be new. A failure gives the same empty result as finding no link.
    const fs::path folder = fs::canonical(base / rest.parent_path(), ec);
    return ec ? std::wstring() : FromPath(folder / rest.filename());
}
} // namespace

FileChooser::FileChooser(bool save, const std::wstring& typeName, const std::wstring& extension,
                         const std::wstring& typeFolder, const std::wstring& dataFolder,
                         const std::wstring& name)
    : save_(save), images_(Lower(extension) == L"bmp"), extension_(Lower(extension)),
      dataFolder_(dataFolder.empty() ? std::wstring() : Normal(ToPath(dataFolder)))
{
    // The type's own row comes first when there is one, so the initial filter index of 0 selects
    // it.
    if (extension_.empty())
        filters_.push_back({L"All Files (*.*)", {}});
    else
    {
        if (images_)
            filters_.push_back({typeName + L" (*.bmp,*.png)", {L"bmp", L"png"}});
        else
            filters_.push_back({typeName + L" (*." + extension_ + L")", {extension_}});
        filters_.push_back({L"All Files (*.*)", {}});
    }

    std::wstring given = name;
    std::replace(given.begin(), given.end(), L'\\', L'/');
    std::wstring start = typeFolder;
    // A proposal with a null character is dropped whole: the name box stays empty and the start is
    // the type's folder.
    if (!given.empty() && given.find(L'\0') == std::wstring::npos)
    {
        // "kits/kick.wav" puts "kick.wav" in the name box and starts in "kits" below the data
        // folder.
        const size_t slash = given.find_last_of(L'/');
        const std::wstring folderPart = slash == std::wstring::npos ? std::wstring() : given.substr(0, slash);
        name_ = slash == std::wstring::npos ? given : given.substr(slash + 1);
        if (!folderPart.empty() && folderPart[0] == L'/')
            start = folderPart;
        else
        {
            fs::path base = ToPath(dataFolder_);
            // Image names carry no folder (see resultName), so a relative one is looked for here.
            if (images_)
                base /= "skins/default";
            // Joining an absolute path replaces the base, so a folder with a drive letter is kept
            // as given on Windows.
            start = FromPath(folderPart.empty() ? base : base / ToPath(folderPart));
        }
    }
    // A start folder that does not exist falls back to the type's, then to the data folder.
    for (const std::wstring& f : {start, typeFolder, dataFolder_, std::wstring(L"/")})
        if (!f.empty() && ToPath(f).is_absolute() && IsFolder(ToPath(f)))
        {
            // The first usable folder wins. If none is usable, folder_ stays empty and nothing is
            // listed.
            Enter(f);
            break;
        }
}

void FileChooser::SelectFilter(int32_t index)
{
    if (index < 0 || index >= (int32_t)filters_.size())
        return;
    filter_ = index;
    Refresh();
}

bool FileChooser::Passes(const std::wstring& fileName) const
{
    const Filter& f = filters_[(size_t)filter_];
    if (f.extensions.empty())
        return true;
    // Only the part after the last dot counts: "take.old.BMP" passes a bmp filter, and a name
    // without a dot passes none but the all-files row.
    const size_t dot = fileName.find_last_of(L'.');
    if (dot == std::wstring::npos)
        return false;
    const std::wstring ext = Lower(fileName.substr(dot + 1));
    return std::find(f.extensions.begin(), f.extensions.end(), ext) != f.extensions.end();
}

void FileChooser::Enter(const std::wstring& folder)
{
    folder_ = Normal(ToPath(folder));
    Refresh();
}

void FileChooser::Refresh()
{
    entries_.clear();
    std::vector<Entry> folders, files;
    std::error_code ec;
    // An error on opening or stepping ends the loop without throwing, and what was read so far is
    // still listed.
    for (fs::directory_iterator it(ToPath(folder_), fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
    {
        const std::wstring n = FromPath(it->path().filename());
        if (n.empty() || n[0] == L'.')
            continue; // hidden entries
        // A separate error code, so that one unreadable entry does not end the whole listing.
        std::error_code e2;
        if (it->is_directory(e2))
            folders.push_back({n, true});
        else if (Passes(n))
            files.push_back({n, false});
    }
    auto byName = [](const Entry& a, const Entry& b) {
        const std::wstring la = Lower(a.name), lb = Lower(b.name);
        // Names that differ only in case, such as "Bass" and "bass", are ordered by their exact
        // text, which keeps the order the same on each reading.
        return la != lb ? la < lb : a.name < b.name;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // Added after the sorting, so that it stays in front.
    if (ToPath(folder_) != ToPath(folder_).root_path())
        entries_.push_back({L"..", true});
    entries_.insert(entries_.end(), folders.begin(), folders.end());
    entries_.insert(entries_.end(), files.begin(), files.end());
}

void FileChooser::ActivateEntry(int32_t index)
{
    if (state_ != State::Open || index < 0 || index >= (int32_t)entries_.size())
        return;
    // A copy, because Enter rebuilds entries_ and a reference into it would dangle.
    const Entry e = entries_[(size_t)index];
    if (!e.folder)
    {
        name_ = e.name;
        return;
    }
    Enter(e.name == L".." ? FromPath(ToPath(folder_).parent_path())
                          : FromPath(ToPath(folder_) / ToPath(e.name)));
}

void FileChooser::Ok()
{
    if (state_ != State::Open)
        return;
    message_.clear();
    // Works on a copy, so a refused name stays in the box as it was typed.
    std::wstring n = name_;
    std::replace(n.begin(), n.end(), L'\\', L'/');
    if (n.empty())
        return;
    if (n.find(L'\0') != std::wstring::npos)
    {
        message_ = L"The file name is not valid.";
        return;
    }
    const fs::path typed = ToPath(n);
    // The limit counts UTF-8 bytes, not characters: 128 letters of two bytes each make 256 and are
    // refused.
    for (const fs::path& part : typed)
        if (file_io::Utf8Path(part).size() > kMaxComponentBytes)
        {
            message_ = L"The file name is too long.";
            return;
        }
    fs::path full = typed.is_absolute() ? typed : ToPath(folder_) / typed;
    // Resolves ".." as text: "../b.wav" typed in "/data/a" becomes "/data/b.wav".
    full = full.lexically_normal();
    if (IsFolder(full))
    {
        // A folder typed (".." too) is opened, as a double-click would.
        Enter(FromPath(full));
        name_.clear();
        return;
    }
    // Done before the existence test, so the overwrite question is about the name really used.
    // "lead" gains the extension; "lead.v2" already has one and stays.
    if (save_ && full.extension().empty() && !extension_.empty())
        full += "." + WStringToUtf8(extension_);
    // No folder is created here, so the one meant to hold the file must exist.
    if (!IsFolder(full.parent_path()))
    {
        message_ = L"The folder does not exist.";
        return;
    }
    std::error_code ec;
    const bool exists = fs::exists(full, ec);
    chosen_ = FromPath(full);
    if (!save_)
    {
        // A name not there yet only where new names are allowed; something
        // there that is no file never.
        if (exists ? !fs::is_regular_file(full, ec) : !newNames_)
        {
            message_ = L"File not found.";
            chosen_.clear();
            return;
        }
        state_ = State::Chosen;
        return;
    }
    if (exists)
    {
        message_ = FromPath(full.filename()) + L" already exists.\nDo you want to replace it?";
        // chosen_ keeps the path while the question is open, and further OKs are ignored until
        // AnswerOverwrite.
        state_ = State::AskOverwrite;
        return;
    }
    state_ = State::Chosen;
}

void FileChooser::AnswerOverwrite(bool yes)
{
    if (state_ != State::AskOverwrite)
        return;
    message_.clear();
    if (yes)
        state_ = State::Chosen;
    else
    {
        // The folder and the name box are left alone, so the user can change the name and try
        // again.
        chosen_.clear();
        state_ = State::Open;
    }
}

void FileChooser::Cancel()
{
    chosen_.clear();
    state_ = State::Cancelled;
}

std::wstring FileChooser::resultName() const
{
    if (state_ != State::Chosen)
        return {};
    if (dataFolder_.empty())
        return chosen_;
    // The closing slash keeps "/data" from matching "/database/a.wav". The root already ends in
    // one.
    const std::wstring prefix = dataFolder_ == L"/" ? dataFolder_ : dataFolder_ + L"/";
    if (chosen_.size() > prefix.size() && chosen_.compare(0, prefix.size(), prefix) == 0)
    {
        if (images_)
            return FromPath(ToPath(chosen_).filename());
        // Names in the data folder are never written through a link on
        // their way; a file chosen through one is the user's choice and is
        // handed back where it really lies.
        const std::wstring real = ThroughLink(ToPath(dataFolder_), ToPath(chosen_.substr(prefix.size())));
        if (!real.empty())
        {
            // If "links" in "/data" points to "/data/kits", "links/a.wav" comes back as
            // "kits/a.wav"; if it points to "/mnt/kits", the full path comes back.
            if (real.size() > prefix.size() && real.compare(0, prefix.size(), prefix) == 0)
                return real.substr(prefix.size());
            return real;
        }
        return chosen_.substr(prefix.size());
    }
    return chosen_;
}

} // namespace qx
