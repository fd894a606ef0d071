#pragma once
// Setting and removing environment variables in tests on every system (the
// Windows C runtime has no setenv; its _putenv_s with an empty value removes).
#include <cstdlib>

namespace qx::test {

inline void SetEnv(const char* name, const char* value)
{
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

inline void UnsetEnv(const char* name)
{
#if defined(_WIN32)
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

} // namespace qx::test
