#pragma once
// The millisecond clock of user input (double clicks, tool-tip delays): one
// per process, only running forward. Tests may hold it at a time of their
// own and move it on by hand. GUI thread.
#include <cstdint>

namespace qx::platform {

// Milliseconds since an arbitrary start, as an unsigned 32-bit count (wraps
// after about 49 days, as the system's multimedia time does).
uint32_t UiTimeMs();

// From now on UiTimeMs answers `ms` until the next call; tests only.
void SetUiTimeForTest(uint32_t ms);
void AdvanceUiTimeForTest(uint32_t ms);
// Back to the real clock.
void ReleaseUiTimeForTest();

} // namespace qx::platform
