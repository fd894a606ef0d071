#include "qx_vst/platform/process/sound_player.h"

#include <algorithm>
#include <cstring>
#if defined(_WIN32)
#include <windows.h>

#include "qx_vst/platform/file_io/system_path.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "qx_vst/platform/process/command_line.h"
#include "qx_vst/platform/process/environment.h"

namespace qx::platform {

namespace {
// The player's name or path: the variable's value when it is set, else the default.
std::string SoundPlayerProgram()
{
    const char* v = FindEnvironmentVariable(kSoundPlayerVariable, std::strlen(kSoundPlayerVariable));
    return v && *v ? std::string(v) : std::string(kSoundPlayer);
}

// The found player started on `path` in `folder`, past children reaped first.
SoundPlayStart StartPlayer(const std::string& path, const std::string& folder)
{
    const std::string player = FindSoundPlayer();
    if (player.empty())
        return SoundPlayStart::kNoPlayer;
    ReapChildren();
    return StartProgram({player, path}, folder) > 0 ? SoundPlayStart::kStarted : SoundPlayStart::kNoPlayer;
}
} // namespace

#if defined(_WIN32)
namespace {
bool IsRegularFile(const std::string& file)
{
    const DWORD a = GetFileAttributesW(file_io::WidePath(file).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// PATH in full (FindEnvironmentVariable reads at most 4095 characters).
std::string SearchPath()
{
    const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (n == 0)
        return std::string();
    std::wstring wide(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(L"PATH", wide.data(), n);
    wide.resize(got < n ? got : 0);
    return file_io::Utf8FromWide(wide);
}
} // namespace

std::string FindSoundPlayer()
{
    const std::string program = SoundPlayerProgram();
    if (program.find_first_of("\\/:") != std::string::npos)
        return file_io::IsFullPath(program) && IsRegularFile(program) ? program : std::string();
    // A program there is a ".exe" (CreateProcessW runs no script); a name
    // that has its own ending is taken as it is.
    const bool hasEnding = program.find('.') != std::string::npos;
    const std::string dirs = SearchPath();
    for (size_t from = 0; from <= dirs.size();)
    {
        size_t to = dirs.find(';', from);
        if (to == std::string::npos)
            to = dirs.size();
        std::string dir = dirs.substr(from, to - from);
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
            dir = dir.substr(1, dir.size() - 2);
        from = to + 1;
        // Only full paths: what the child runs is what was found here.
        if (!file_io::IsFullPath(dir))
            continue;
        const char last = dir.back();
        const std::string candidate = dir + (last == '\\' || last == '/' ? "" : "\\") + program;
        if (IsRegularFile(candidate + (hasEnding ? "" : ".exe")))
            return candidate + (hasEnding ? "" : ".exe");
    }
    return std::string();
}

SoundPlayStart PlaySoundFile(const std::string& path)
{
    if (path.find('\0') != std::string::npos || !file_io::IsFullPath(path) || !IsRegularFile(path))
        return SoundPlayStart::kRefused;
    return StartPlayer(path, path.substr(0, path.find_last_of("\\/") + 1));
}
#else
namespace {
bool Runnable(const std::string& file)
{
    struct stat st
    {
    };
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}
} // namespace

std::string FindSoundPlayer()
{
    const std::string program = SoundPlayerProgram();
    if (program.find('/') != std::string::npos)
        return Runnable(program) ? program : std::string();
    const char* path = FindEnvironmentVariable("PATH", 4);
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t from = 0; from <= dirs.size();)
    {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos)
            to = dirs.size();
        const std::string dir = to > from ? dirs.substr(from, to - from) : std::string(".");
        const std::string candidate = dir + "/" + program;
        // Only full paths: what the child runs is what was found here.
        if (dir.front() == '/' && Runnable(candidate))
            return candidate;
        from = to + 1;
    }
    return std::string();
}

SoundPlayStart PlaySoundFile(const std::string& path)
{
    struct stat st
    {
    };
    // A full path keeps the player from reading the name as an option or
    // as one of its special inputs.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos ||
        ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return SoundPlayStart::kRefused;
    return StartPlayer(path, path.substr(0, std::max<size_t>(path.rfind('/'), 1)));
}
#endif

} // namespace qx::platform
