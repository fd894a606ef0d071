#include "qx_vst/shell/timer_manager.h"

#include "qx_vst/platform/timer/thread_timer.h"

#include <algorithm>

namespace qx {

// Shared by the client and the ticks that took it: a tick holds `guard`
// while it calls the client, so unregistering (which takes it too) waits
// for that tick and no later one reaches the client.
struct TimerClient::Entry
{
    explicit Entry(TimerClient* c) : client(c) {}
    TimerClient* client;
    std::recursive_mutex guard; // recursive: a client may stop its own timer
    bool removed = false;
};

namespace {
void TimerProc(uintptr_t) { TimerManager::instance().OnTimer(); }
} // namespace

TimerClient::~TimerClient() { StopTimer(); }
void TimerClient::StartTimer() { TimerManager::instance().Register(this); }
void TimerClient::StopTimer() { TimerManager::instance().Unregister(this); }
void TimerClient::SetTimerIntervalMs(int32_t ms) { TimerManager::instance().setInterval(ms); }

TimerManager& TimerManager::instance()
{
    static TimerManager manager;
    return manager;
}

TimerManager::~TimerManager() { Kill(); }

void TimerManager::Kill()
{
    if (timerId_)
        platform::KillThreadTimer(timerId_);
    timerId_ = 0;
}

void TimerManager::Restart()
{
    Kill();
    timerId_ = platform::SetThreadTimer(intervalMs_, &TimerProc);
}

void TimerManager::Register(TimerClient* c)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (c->entry_)
        return;
    c->entry_ = std::make_shared<TimerClient::Entry>(c);
    clients_.push_back(c->entry_);
    if (clients_.size() == 1)
        Restart();
}

void TimerManager::Unregister(TimerClient* c)
{
    std::shared_ptr<TimerClient::Entry> entry;
    {
        std::lock_guard<std::mutex> hold(lock_);
        entry = std::move(c->entry_);
        if (!entry)
            return;
        clients_.erase(std::remove(clients_.begin(), clients_.end(), entry), clients_.end());
        if (clients_.empty())
            Kill();
    }
    // Waits for a tick that took the client before it left the list.
    std::lock_guard<std::recursive_mutex> wait(entry->guard);
    entry->removed = true;
}

void TimerManager::setInterval(int32_t ms)
{
    std::lock_guard<std::mutex> hold(lock_);
    intervalMs_ = ms;
    Kill();
    if (!clients_.empty())
        Restart();
}

int32_t TimerManager::getInterval() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return intervalMs_;
}

bool TimerManager::isRunning() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return timerId_ != 0;
}

uintptr_t TimerManager::getTimerId() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return timerId_;
}

size_t TimerManager::clientCount() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return clients_.size();
}

void TimerManager::OnTimer()
{
    std::vector<std::shared_ptr<TimerClient::Entry>> due;
    {
        std::lock_guard<std::mutex> hold(lock_);
        due = clients_;
    }
    for (const auto& entry : due)
    {
        std::unique_lock<std::recursive_mutex> guard(entry->guard, std::try_to_lock);
        if (!guard.owns_lock() || entry->removed)
            continue; // another thread ticks it, or it is leaving
        TimerClient* client = entry->client;
        std::unique_lock<std::recursive_mutex> busy;
        if (client->tickLock_)
        {
            busy = std::unique_lock<std::recursive_mutex>(*client->tickLock_, std::try_to_lock);
            if (!busy.owns_lock())
                continue; // its instance is busy on another thread: next tick
        }
        if (client->OnTimer() || entry->removed)
            continue;
        // Asked to leave: still under the guard, so the client is alive.
        std::lock_guard<std::mutex> hold(lock_);
        if (client->entry_ == entry)
        {
            client->entry_.reset();
            clients_.erase(std::remove(clients_.begin(), clients_.end(), entry), clients_.end());
            if (clients_.empty())
                Kill();
        }
        entry->removed = true;
    }
}

} // namespace qx
