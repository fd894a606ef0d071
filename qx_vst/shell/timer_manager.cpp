#include "qx_vst/shell/timer_manager.h"

#include "qx_vst/platform/timer/thread_timer.h"

#include <algorithm>

namespace qx {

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
    if (std::find(clients_.begin(), clients_.end(), c) != clients_.end())
        return;
    clients_.push_back(c);
    if (clients_.size() == 1)
        Restart();
}

void TimerManager::Unregister(TimerClient* c)
{
    auto it = std::find(clients_.begin(), clients_.end(), c);
    if (it == clients_.end())
        return;
    clients_.erase(it);
    if (clients_.empty())
        Kill();
}

void TimerManager::setInterval(int32_t ms)
{
    intervalMs_ = ms;
    Kill();
    if (!clients_.empty())
        Restart();
}

void TimerManager::OnTimer()
{
    for (size_t i = 0; i < clients_.size();)
    {
        if (clients_[i]->OnTimer())
            ++i;
        else
            clients_.erase(clients_.begin() + (std::ptrdiff_t)i);
    }
    if (clients_.empty())
        Kill();
}

} // namespace qx
