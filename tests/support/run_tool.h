#pragma once
// Runs one of the build's command-line tools as a user would from a shell.
#include <cstdio>
#include <string>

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

} // namespace qx::test
