#include "qx_vst/platform/process/environment.h"

#include <cstring>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qx::platform {

#if defined(_WIN32)
// The C runtime's narrow environment is in the ANSI code page: the value is
// read wide from the process's own block and handed back in UTF-8. Names are
// matched in any letter case there by the system itself.
const char* FindEnvironmentVariable(const char* name, size_t length)
{
    constexpr size_t kLongest = 4095; // UTF-16 units of a value read
    // The thread's own copy: no lock, and nothing to destroy at thread exit.
    thread_local char value[kLongest * 3 + 1];
    if (!name || length == 0 || std::memchr(name, '=', length) || std::memchr(name, '\0', length) ||
        length > 255)
        return nullptr;
    wchar_t wideName[256];
    const int units = MultiByteToWideChar(CP_UTF8, 0, name, (int)length, wideName, 255);
    if (units <= 0)
        return nullptr;
    wideName[units] = L'\0';
    wchar_t wide[kLongest + 1];
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wideName, wide, (DWORD)(kLongest + 1));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return nullptr;
    if (n > kLongest)
        return nullptr; // longer than a value read here
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide, (int)n, value, (int)sizeof value - 1, nullptr, nullptr);
    if (n > 0 && bytes <= 0)
        return nullptr;
    value[bytes > 0 ? bytes : 0] = '\0';
    return value;
}
#else
namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool SameName(const char* entry, const char* name, size_t length, bool anyCase)
{
    for (size_t i = 0; i < length; ++i)
    {
        if (entry[i] == '\0' || entry[i] == '=')
            return false;
        if (anyCase ? Lower(entry[i]) != Lower(name[i]) : entry[i] != name[i])
            return false;
    }
    return entry[length] == '=';
}
} // namespace

const char* FindEnvironmentVariable(const char* name, size_t length)
{
    if (!name || length == 0 || std::memchr(name, '=', length) || !environ)
        return nullptr;
    for (int pass = 0; pass < 2; ++pass)
        for (char** e = environ; *e; ++e)
            if (SameName(*e, name, length, pass == 1))
                return *e + length + 1;
    return nullptr;
}
#endif

} // namespace qx::platform
