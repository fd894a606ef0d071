#pragma once
// The process environment, read by name.
#include <cstddef>

namespace qx::platform {

// The value of the environment variable `name` (length characters), or null
// when it is unset. The variable spelt exactly so is preferred; otherwise the
// first whose name matches in any ASCII letter case, because callers may only
// have a lower-cased name. The pointer stays valid until the environment is
// next changed. Any thread; it takes no lock.
// On Windows the value comes from the wide environment as UTF-8, in a copy of
// the calling thread's own that the thread's next call replaces; a value
// longer than 4095 UTF-16 units reads as unset there.
const char* FindEnvironmentVariable(const char* name, size_t length);

} // namespace qx::platform
