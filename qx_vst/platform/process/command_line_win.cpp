#include "qx_vst/platform/process/command_line.h"

#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/archive/text_encoding.h"

#include <mutex>

#include <windows.h>

namespace qx::platform {

namespace {
std::mutex& ChildLock()
{
    static std::mutex lock;
    return lock;
}
std::vector<HANDLE>& Children()
{
    static std::vector<HANDLE> children;
    return children;
}

// One argument as the C runtime's command-line parser reads it back:
// quoted when it holds a blank or a quote (or is empty); backslashes are
// doubled only before a quote, which is itself escaped.
void AppendQuoted(std::wstring& line, const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    {
        line += arg;
        return;
    }
    line += L'"';
    size_t slashes = 0;
    for (wchar_t c : arg)
    {
        if (c == L'\\')
        {
            ++slashes;
            continue;
        }
        if (c == L'"')
            line.append(slashes * 2 + 1, L'\\');
        else
            line.append(slashes, L'\\');
        slashes = 0;
        line += c;
    }
    line.append(slashes * 2, L'\\');
    line += L'"';
}
} // namespace

int32_t StartProgram(std::vector<std::string> args, const std::string& folder)
{
    if (folder.empty() || folder.find('\0') != std::string::npos)
        return -1;
    if (args.empty() || args[0].empty())
        return -1;
    std::wstring line;
    for (const std::string& a : args)
    {
        if (a.find('\0') != std::string::npos)
            return -1;
        if (!line.empty())
            line += L' ';
        AppendQuoted(line, DecodeUtf8(a.data(), a.size()));
    }
    // The working folder must exist: CreateProcessW would refuse it anyway,
    // but say so before anything is started.
    const std::wstring dir = file_io::WidePath(folder);
    const DWORD a = GetFileAttributesW(dir.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // No handle of this process is inherited; no console of its own.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, nullptr, dir.c_str(), &startup, &child))
        return -1;
    CloseHandle(child.hThread);
    std::lock_guard<std::mutex> hold(ChildLock());
    Children().push_back(child.hProcess);
    return (int32_t)child.dwProcessId;
}

int32_t ReapChildren()
{
    std::lock_guard<std::mutex> hold(ChildLock());
    std::vector<HANDLE>& children = Children();
    for (size_t i = 0; i < children.size();)
    {
        if (WaitForSingleObject(children[i], 0) != WAIT_TIMEOUT)
        {
            CloseHandle(children[i]);
            children[i] = children.back();
            children.pop_back();
            continue;
        }
        ++i;
    }
    return (int32_t)children.size();
}

} // namespace qx::platform
