#pragma once
// Setting and removing environment variables in tests on every system (the
// Windows C runtime has no setenv; its _wputenv_s with an empty value
// removes). Names and values are UTF-8; on Windows they go in wide, so that
// the process environment holds the characters themselves.
#include <cstdlib>
#include <cstring>
#if defined(_WIN32)
#include <string>

#include "qx_vst/platform/archive/text_encoding.h"
#endif

namespace qx::test {

inline void SetEnv(const char* name, const char* value)
{
#if defined(_WIN32)
    _wputenv_s(DecodeUtf8(name, std::strlen(name)).c_str(), DecodeUtf8(value, std::strlen(value)).c_str());
#else
    ::setenv(name, value, 1);
#endif
}

inline void UnsetEnv(const char* name)
{
#if defined(_WIN32)
    _wputenv_s(DecodeUtf8(name, std::strlen(name)).c_str(), L"");
#else
    ::unsetenv(name);
#endif
}

} // namespace qx::test
