#include "qx_vst/platform/process/environment.h"

#include <cstring>
#if defined(_WIN32)
#include <stdlib.h>
#define environ _environ // the C runtime's copy of the process environment
#else
#include <unistd.h>
#endif

namespace qx::platform {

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

} // namespace qx::platform
