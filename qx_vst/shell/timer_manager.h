#pragma once
// One process-wide periodic tick on the GUI thread, shared by every client.
// GUI thread only; nothing here locks.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

class TimerClient
{
public:
    virtual ~TimerClient(); // unregisters
    // False asks to be removed.
    virtual bool OnTimer() = 0;

    void StartTimer();
    void StopTimer();
    void SetTimerIntervalMs(int32_t ms);
};

class TimerManager
{
public:
    static TimerManager& instance();
    ~TimerManager();

    void Register(TimerClient* client);
    void Unregister(TimerClient* client);
    void setInterval(int32_t ms);
    void OnTimer();

    int32_t getInterval() const { return intervalMs_; }
    bool isRunning() const { return timerId_ != 0; }
    uintptr_t getTimerId() const { return timerId_; }
    size_t clientCount() const { return clients_.size(); }

private:
    TimerManager() = default;
    void Restart();
    void Kill();

    int32_t intervalMs_ = 50;
    std::vector<TimerClient*> clients_;
    uintptr_t timerId_ = 0;
};

} // namespace qx
