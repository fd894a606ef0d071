#pragma once
// Stand-in for a window-less thread timer. The runtime starts no thread: the
// timers fire only when the host's calls (editor idle, effIdle, editor event
// handling) pump them, or when a test does. Any thread may call any of these.
#include <cstdint>

namespace qx::platform {

using TimerCallback = void (*)(uintptr_t id);

// Starts a periodic timer; returns its id (never 0).
uintptr_t SetThreadTimer(int32_t intervalMs, TimerCallback callback);
void KillThreadTimer(uintptr_t id);
bool isThreadTimerRunning(uintptr_t id);

// Fires every timer whose interval has passed since it last fired; nowMs is a
// monotonic time in milliseconds. Returns how many fired.
int PumpThreadTimers(int64_t nowMs);
// Pumps at the current monotonic time.
int PumpThreadTimers();
// Fires every running timer once, whatever the time (tests).
int TickThreadTimers();
int64_t MonotonicMs();

} // namespace qx::platform
