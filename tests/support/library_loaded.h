#pragma once
// Whether the process still has a library mapped, without loading it: the
// tests that check a refused or released library was unloaded again.
#include <filesystem>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qx::test {

// The name a plain shared library (the tests' providers) has on this system.
#if defined(_WIN32)
inline constexpr const char* kProviderSuffix = ".dll";
#else
inline constexpr const char* kProviderSuffix = ".so";
#endif

inline bool LibraryIsLoaded(const std::filesystem::path& path)
{
#if defined(_WIN32)
    return ::GetModuleHandleW(path.wstring().c_str()) != nullptr;
#else
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        ::dlclose(h);
    return h != nullptr;
#endif
}

} // namespace qx::test
