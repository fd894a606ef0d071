#include "qx_vst/platform/timer/thread_timer.h"

#include <chrono>
#include <vector>

namespace qx::platform {

namespace {
struct Timer
{
    uintptr_t id;
    int32_t intervalMs;
    TimerCallback callback;
    int64_t lastFired;
};

std::vector<Timer>& timers()
{
    static std::vector<Timer> list;
    return list;
}
uintptr_t nextId = 1;

// Callbacks may kill or start timers: work from a copy of the ids.
template <typename Pred> int fire(Pred due, int64_t now)
{
    std::vector<uintptr_t> ids;
    for (const Timer& t : timers())
        ids.push_back(t.id);
    int fired = 0;
    for (uintptr_t id : ids)
    {
        for (Timer& t : timers())
        {
            if (t.id != id || !due(t))
                continue;
            t.lastFired = now;
            TimerCallback cb = t.callback;
            ++fired;
            cb(id);
            break;
        }
    }
    return fired;
}
} // namespace

int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uintptr_t SetThreadTimer(int32_t intervalMs, TimerCallback callback)
{
    const uintptr_t id = nextId++;
    timers().push_back({id, intervalMs > 0 ? intervalMs : 1, callback, MonotonicMs()});
    return id;
}

void KillThreadTimer(uintptr_t id)
{
    auto& list = timers();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->id == id)
        {
            list.erase(it);
            return;
        }
}

bool isThreadTimerRunning(uintptr_t id)
{
    for (const Timer& t : timers())
        if (t.id == id)
            return true;
    return false;
}

int PumpThreadTimers(int64_t now)
{
    return fire([now](const Timer& t) { return now - t.lastFired >= t.intervalMs; }, now);
}

int PumpThreadTimers() { return PumpThreadTimers(MonotonicMs()); }

int TickThreadTimers()
{
    return fire([](const Timer&) { return true; }, MonotonicMs());
}

} // namespace qx::platform
