// The application's file service: the file-type table, the embedded files of
// the project and opening files with a fallback to those kept in memory.
// GUI thread.
#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <streambuf>
#include <system_error>

#include "qx_vst/document/project/imbedded_file.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/platform/file_io/file_worker.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_registry.h"
#include "qx_vst/shell/quillex_app.h"
#include "qx_vst/platform/file_io/system_path.h"

namespace qx {

namespace {
std::wstring Lower(std::wstring s)
{
    for (wchar_t& c : s)
        c = (wchar_t)std::towlower((wint_t)c);
    return s;
}

std::filesystem::path ToPath(const std::wstring& s) { return file_io::SystemPath(WStringToUtf8(s)); }

// Reads bytes that stay where they are (an embedded file kept in memory).
class MemoryBuffer : public std::streambuf
{
public:
    explicit MemoryBuffer(const std::vector<uint8_t>& bytes)
    {
        char* p = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
        setg(p, p, p + bytes.size());
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        char* base = eback();
        const off_type size = egptr() - base;
        off_type at = dir == std::ios_base::beg   ? off
                      : dir == std::ios_base::cur ? (gptr() - base) + off
                                                  : size + off;
        if (at < 0 || at > size)
            return pos_type(off_type(-1));
        setg(base, base + at, egptr());
        return pos_type(at);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

class MemoryStream : public std::istream
{
public:
    explicit MemoryStream(const std::vector<uint8_t>& bytes) : std::istream(nullptr), buffer(bytes)
    {
        rdbuf(&buffer);
    }

private:
    MemoryBuffer buffer;
};

// Data folders whose embedded files this process has written: later
// instances of the same library leave the folder alone.
std::set<std::wstring>& WrittenFolders()
{
    static std::set<std::wstring> folders;
    return folders;
}

} // namespace

FileType& CQuillexAppVST::findFileType(const std::wstring& extension)
{
    const std::wstring want = Lower(extension);
    for (FileType& t : fileTypes)
        if (Lower(t.extension) == want)
            return t;
    fileTypes.push_back({extension, extension + L" Files", fileTypes.front().folder});
    return fileTypes.back();
}

std::wstring CQuillexAppVST::WriteEmbeddedFile(const EmbeddedFile& file, const std::wstring& folder,
                                               const std::wstring& library, std::wstring* error)
{
    return imbedded_file(file.name, file.bytes).Extract(folder, library, error);
}

void CQuillexAppVST::ExtractEmbeddedFiles(std::vector<EmbeddedFile>& files)
{
    if (files.empty())
        return;
    if (!embeddedFiles.empty())
    {
        files.clear(); // an earlier load of this instance keeps its own
        return;
    }
    embeddedFiles = std::move(files);
    files.clear();
    if (dataFolder.empty() || !WrittenFolders().insert(dataFolder).second)
        return; // written by an earlier instance: everything stays in memory

    bool folderReady = false;
    for (size_t i = 0; i < embeddedFiles.size();)
    {
        if (imbedded_file::IsKeptInMemory(embeddedFiles[i].name))
        {
            ++i;
            continue;
        }
        if (!folderReady)
        {
            // Made without group or other write bits: whoever may write
            // there may put code the plug-in loads.
            if (!file_io::MakeFolder(WStringToUtf8(dataFolder)))
            {
                MessageService::Show(L"Unable to write to VST Plugin Folder. Ensure folder's "
                                     L"Write and Modify permissions are enabled . Folder: " +
                                         dataFolder + L".",
                                     kMsgError);
                return; // the rest stays in memory
            }
            folderReady = true;
        }
        std::wstring error;
        const std::wstring written = WriteEmbeddedFile(embeddedFiles[i], dataFolder, libraryFile, &error);
        if (written.empty())
        {
            MessageService::Show(error, kMsgError);
            ++i; // not written: still served from memory
            continue;
        }
        // Every written file becomes known to the registry (hosted VST
        // plug-ins are found among them by name); module libraries are kept.
        ModuleRegistry::instance().LoadModuleFile(written, StripPath(written));
        embeddedFiles.erase(embeddedFiles.begin() + (std::ptrdiff_t)i);
    }
}

std::unique_ptr<std::istream> CQuillexAppVST::OpenFile(const std::wstring& name,
                                                       const std::wstring& defaultExt)
{
    const std::wstring path = ResolveFileName(name, defaultExt);
    if (!path.empty() && FileExists(path))
    {
        auto file = std::make_unique<std::ifstream>(ToPath(path), std::ios::binary);
        if (*file)
            return file;
    }
    if (const std::vector<uint8_t>* bytes = FindEmbeddedFile(name, defaultExt))
        return std::make_unique<MemoryStream>(*bytes);
    return nullptr;
}

const std::vector<uint8_t>* CQuillexAppVST::FindEmbeddedFile(const std::wstring& name,
                                                             const std::wstring& defaultExt)
{
    std::wstring file = StripPath(name);
    if (GetExtension(file).empty() && !defaultExt.empty())
        file += L"." + defaultExt;
    const std::wstring want = Lower(file);
    for (const EmbeddedFile& e : embeddedFiles)
        if (Lower(StripPath(e.name)) == want)
            return &e.bytes;
    return nullptr;
}

} // namespace qx
