// The shared GUI timer.
#include <gtest/gtest.h>

#include "qx_vst/shell/timer_manager.h"
#include "qx_vst/platform/timer/thread_timer.h"

using namespace qx;

namespace {
// Checks that timer clients share one system timer, which runs only while a client is registered.
// Client counts its ticks and returns `keep`, so the test can make it leave from inside its own
// callback. The steps build on one singleton's state, so their order matters.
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

        // The pump is given the time, so nothing sleeps: at a 24 ms interval, t0 + 10 falls short
        // and t0 + 30 is past due.
        const int64_t t0 = platform::MonotonicMs();
        platform::PumpThreadTimers(t0 + 10); // too early
        EXPECT_EQ(a.ticks, 0);
        platform::PumpThreadTimers(t0 + 30);
        EXPECT_EQ(a.ticks, 1);
        EXPECT_EQ(b.ticks, 1);

        a.keep = false; // asks to be removed
        // The first tick still reaches a (its second) before false removes it; the next reaches
        // only b, hence 2 and 3.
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
    // The singleton outlives this test, and a repeat in the same process starts by asserting zero
    // clients.
    EXPECT_EQ(tm.clientCount(), 0u);
}
