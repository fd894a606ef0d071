#include "qx_vst/platform/process/sound_player.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "qx_vst/platform/process/command_line.h"
#include "qx_vst/platform/process/environment.h"

namespace qx::platform {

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
    std::string program = kSoundPlayer;
    if (const char* v = FindEnvironmentVariable(kSoundPlayerVariable, std::strlen(kSoundPlayerVariable));
        v && *v)
        program = v;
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
    const std::string player = FindSoundPlayer();
    if (player.empty())
        return SoundPlayStart::kNoPlayer;
    ReapChildren();
    const std::string folder = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
    return StartProgram({player, path}, folder) > 0 ? SoundPlayStart::kStarted : SoundPlayStart::kNoPlayer;
}

} // namespace qx::platform
