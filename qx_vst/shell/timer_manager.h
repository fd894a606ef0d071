#pragma once
// One process-wide periodic tick, shared by every client of every instance.
// Hosts make, idle and close instances on threads of their own, so every
// call here may come from any thread: a client is never ticked once its
// unregistration (or its destructor) has returned, a tick in progress is
// waited for, and a client whose instance is busy on another thread (its
// tick lock is held) is left for the next tick rather than waited for, so a
// tick never blocks on a host's call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qx {

class TimerClient
{
public:
    TimerClient() = default;
    TimerClient(const TimerClient&) = delete;
    TimerClient& operator=(const TimerClient&) = delete;
    virtual ~TimerClient(); // unregisters
    // False asks to be removed.
    virtual bool OnTimer() = 0;

    void StartTimer();
    void StopTimer();
    void SetTimerIntervalMs(int32_t ms);

    // Held around every tick of this client when set (the instance's
    // document lock); it must outlive the client's registration.
    void setTickLock(std::recursive_mutex* lock) { tickLock_ = lock; }

private:
    friend class TimerManager;
    struct Entry;
    std::shared_ptr<Entry> entry_;
    std::recursive_mutex* tickLock_ = nullptr;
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

    int32_t getInterval() const;
    bool isRunning() const;
    uintptr_t getTimerId() const;
    size_t clientCount() const;

private:
    TimerManager() = default;
    void Restart();
    void Kill();

    mutable std::mutex lock_; // the list, the interval and the timer id
    int32_t intervalMs_ = 50;
    std::vector<std::shared_ptr<TimerClient::Entry>> clients_;
    uintptr_t timerId_ = 0;
};

} // namespace qx
