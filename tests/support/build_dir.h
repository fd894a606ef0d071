#pragma once
// Where the running test program's build tree is, and what the runtime
// library is called there: the tests that pack projects into a copy of it.
#include <filesystem>
#include <string>

#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/resource/resource_directory.h"

namespace qx::test {

#if defined(_WIN32)
inline constexpr const char* kLibrarySuffix = ".dll";
#else
inline constexpr const char* kLibrarySuffix = ".so";
#endif

// The build folder: the test program lives in its "tests" folder.
inline std::string TestBuildDir()
{
#if defined(_WIN32)
    // The program itself, as the loader knows it (no /proc there).
    const std::string self = resource::PathOfObjectContaining(reinterpret_cast<const void*>(&TestBuildDir));
    return file_io::Utf8Path(file_io::SystemPath(self).parent_path().parent_path());
#else
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
#endif
}

// The unpacked runtime library of this build.
inline std::string RuntimeLibrary() { return TestBuildDir() + "/qx_vst/shell/qx_vst" + kLibrarySuffix; }

} // namespace qx::test
