#pragma once
// The leak checker's scan at process exit crashes on the thread-local blocks
// of a library unloaded earlier in the process; a test that unloads packed
// copies keeps them mapped to the end (the plug-in is still closed and let go).
#include <dlfcn.h>

#include <string>

namespace qx::test {

inline void KeepMappedToTheEnd(const std::string& path) { ::dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE); }

} // namespace qx::test
