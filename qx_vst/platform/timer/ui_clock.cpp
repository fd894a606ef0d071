/*
 * Answers steady-clock milliseconds cut to 32 bits, unless a test has frozen the time.
 */
#include "qx_vst/platform/timer/ui_clock.h"

#include <chrono>

namespace qx::platform {
namespace {
bool held = false;
uint32_t heldMs = 0;
} // namespace

uint32_t UiTimeMs()
{
    if (held)
        return heldMs;
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetUiTimeForTest(uint32_t ms)
{
    held = true;
    heldMs = ms;
}

void AdvanceUiTimeForTest(uint32_t ms)
{
    // Freezes the clock at the present real time first, so the step adds to it.
    if (!held)
        SetUiTimeForTest(UiTimeMs());
    heldMs += ms;
}

void ReleaseUiTimeForTest() { held = false; }

} // namespace qx::platform
