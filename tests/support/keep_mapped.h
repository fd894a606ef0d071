#pragma once
// The leak checker's scan at process exit crashes on the thread-local blocks
// of a library unloaded earlier in the process; a test that unloads packed
// copies keeps them mapped to the end (the plug-in is still closed and let go).
#include <string>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace qx::test {

#if defined(_WIN32)
// No leak checker there, and a library that is let go can be removed.
inline void KeepMappedToTheEnd(const std::string&) {}
#else
inline void KeepMappedToTheEnd(const std::string& path) { ::dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE); }
#endif

} // namespace qx::test
