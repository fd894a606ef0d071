// The shared GUI timer and the two-way observer links.
#include <gtest/gtest.h>

#include "qx_vst/engine/graph/notifier.h"
#include "qx_vst/engine/timer_manager.h"
#include "qx_vst/platform/timer/thread_timer.h"

using namespace qx;

namespace {
struct Client : TimerClient
{
    int ticks = 0;
    bool keep = true;
    bool OnTimer() override
    {
        ++ticks;
        return keep;
    }
};
} // namespace

TEST(TimerManager, OneSystemTimerSharedByAllClients)
{
    TimerManager& tm = TimerManager::instance();
    ASSERT_EQ(tm.clientCount(), 0u);
    tm.setInterval(50); // no client: only stored
    EXPECT_FALSE(tm.isRunning());
    {
        Client a, b;
        a.StartTimer();
        ASSERT_TRUE(tm.isRunning());
        const uintptr_t first = tm.getTimerId();
        b.StartTimer();
        b.StartTimer(); // once only
        EXPECT_EQ(tm.clientCount(), 2u);
        EXPECT_EQ(tm.getTimerId(), first);

        a.SetTimerIntervalMs(24); // restarts the running timer
        EXPECT_EQ(tm.getInterval(), 24);
        EXPECT_NE(tm.getTimerId(), first);
        EXPECT_TRUE(platform::isThreadTimerRunning(tm.getTimerId()));

        const int64_t t0 = platform::MonotonicMs();
        platform::PumpThreadTimers(t0 + 10); // too early
        EXPECT_EQ(a.ticks, 0);
        platform::PumpThreadTimers(t0 + 30);
        EXPECT_EQ(a.ticks, 1);
        EXPECT_EQ(b.ticks, 1);

        a.keep = false; // asks to be removed
        platform::TickThreadTimers();
        platform::TickThreadTimers();
        EXPECT_EQ(a.ticks, 2);
        EXPECT_EQ(b.ticks, 3);
        EXPECT_TRUE(tm.isRunning());
        b.keep = false;
        platform::TickThreadTimers();
        EXPECT_FALSE(tm.isRunning()); // the last client left
    }
    {
        Client c;
        c.StartTimer();
        EXPECT_EQ(tm.getInterval(), 24); // kept for the next start
        EXPECT_TRUE(tm.isRunning());
    } // destroyed clients unregister
    EXPECT_FALSE(tm.isRunning());
    EXPECT_EQ(tm.clientCount(), 0u);
}

namespace {
struct Watcher : Notifiable
{
    std::vector<int> codes;
    Notifier* detachOther = nullptr;
    Watcher* other = nullptr;
    bool selfDetach = true;
    void OnNotify(Notifier* n, int code, void*) override
    {
        codes.push_back(code);
        if (other && detachOther)
            detachOther->Detach(other);
        if (code == 8 && selfDetach)
            n->Detach(this);
    }
};
} // namespace

TEST(Notifier, LinksOnBothSidesSurviveEitherBeingDestroyed)
{
    Watcher keeper, leaver, stubborn;
    stubborn.selfDetach = false; // never detaches: must not hang the notifier's end
    {
        Notifier n;
        n.Attach(&keeper);
        n.Attach(&stubborn);
        {
            Watcher gone;
            n.Attach(&gone);
            n.Attach(&leaver);
            EXPECT_EQ(n.getWatchers().size(), 4u);
        } // a watcher destroyed first leaves no pointer behind
        EXPECT_EQ(n.getWatchers().size(), 3u);
        n.NotifyAll(3);
        EXPECT_EQ(keeper.codes, (std::vector<int>{3}));
    }
    // The departing notifier sent code 8 to each watcher and they are free of it.
    EXPECT_EQ(keeper.codes.back(), 8);
    EXPECT_EQ(leaver.codes.back(), 8);
    EXPECT_EQ(stubborn.codes.back(), 8);
    EXPECT_TRUE(keeper.getNotifiers().empty());
    EXPECT_TRUE(stubborn.getNotifiers().empty());
}

TEST(Notifier, SafeNotificationSkipsWatchersDetachedMeanwhile)
{
    Notifier n;
    Watcher a, b, c;
    n.Attach(&a);
    n.Attach(&b);
    n.Attach(&c);
    a.detachOther = &n;
    a.other = &b;
    n.NotifyAllSafe(5);
    EXPECT_EQ(a.codes, (std::vector<int>{5}));
    EXPECT_TRUE(b.codes.empty());
    EXPECT_EQ(c.codes, (std::vector<int>{5}));
    EXPECT_TRUE(b.getNotifiers().empty());
    n.Detach(&b); // not attached: nothing
    EXPECT_EQ(n.getWatchers().size(), 2u);
}
