#pragma once
// Whether the process still has a library mapped, without loading it: the
// tests that check a refused or released library was unloaded again. A
// plain shared library (the tests' providers) ends in kLibrarySuffix.
#include <filesystem>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "support/build_dir.h"

namespace qx::test {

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
