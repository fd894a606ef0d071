#include "qx_vst/platform/process/command_line.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#if !defined(__GLIBC__) || !__GLIBC_PREREQ(2, 34)
#error "posix_spawn_file_actions_addclosefrom_np and addchdir_np (glibc 2.34) are needed"
#endif

namespace qx::platform {

namespace {
// Children this runtime started, not yet collected. Every instance's GUI
// thread may reap them, so one that closes leaves none behind for good.
std::mutex& ChildLock()
{
    static std::mutex lock;
    return lock;
}
std::vector<pid_t>& Children()
{
    static std::vector<pid_t> children;
    return children;
}

struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ok = false;
    explicit SpawnSetup(const std::string& folder)
    {
        if (posix_spawn_file_actions_init(&actions) != 0)
            return;
        if (posix_spawnattr_init(&attributes) != 0)
        {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // The host's ignored signals (often SIGPIPE) and its blocked ones
        // must not carry over into the command.
        ok = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0 &&
             posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
             posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
             posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
};
} // namespace

int32_t StartProgram(std::vector<std::string> args, const std::string& folder)
{
    if (folder.empty() || folder.find('\0') != std::string::npos)
        return -1;
    if (args.empty() || args[0].empty())
        return -1;
    std::vector<char*> argv;
    for (std::string& a : args)
    {
        if (a.find('\0') != std::string::npos)
            return -1;
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    SpawnSetup setup(folder);
    if (!setup.ok)
        return -1;
    pid_t pid = -1;
    // posix_spawnp reports a failed exec (no such program, no such folder) as
    // its result, so nothing is left to reap then.
    const int r = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    if (r != 0 || pid <= 0)
        return -1;
    std::lock_guard<std::mutex> hold(ChildLock());
    Children().push_back(pid);
    return (int32_t)pid;
}

int32_t ReapChildren()
{
    std::lock_guard<std::mutex> hold(ChildLock());
    std::vector<pid_t>& children = Children();
    for (size_t i = 0; i < children.size();)
    {
        int status = 0;
        const pid_t r = waitpid(children[i], &status, WNOHANG);
        // Ended, or no longer ours to wait for (someone else collected it).
        if (r == children[i] || (r < 0 && errno == ECHILD))
        {
            children[i] = children.back();
            children.pop_back();
            continue;
        }
        ++i;
    }
    return (int32_t)children.size();
}

} // namespace qx::platform
