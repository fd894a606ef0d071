#pragma once
// Runs one of the build's command-line tools as a user would from a shell.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace qx::test {

// stdout and stderr into `output`; the exit status, -1 when it did not exit.
inline int RunTool(const std::string& command, std::string& output)
{
    output.clear();
#if defined(_WIN32)
    // Through the command interpreter, which answers the exit code itself.
    FILE* p = ::_popen((command + " 2>&1").c_str(), "rb");
#else
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
#endif
    if (!p)
        return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        output.append(buffer, n);
#if defined(_WIN32)
    return ::_pclose(p);
#else
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// std::system, started again once when the command interpreter itself could
// not be started (-1, nothing run): under Wine that start fails now and then
// on a loaded machine, which says nothing of the command.
inline int RunCommand(const std::string& command)
{
    const int status = std::system(command.c_str());
    if (status != -1)
        return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return std::system(command.c_str());
}

} // namespace qx::test
