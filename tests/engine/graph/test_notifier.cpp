// The two-way observer links.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qx_vst/engine/graph/notifier.h"
#include "support/counting_allocator.h"

using namespace qx;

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
        if (code == NOTIFY_GOING_AWAY && selfDetach)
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
    // The departing notifier sent NOTIFY_GOING_AWAY to each watcher and they are free of it.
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

namespace {
// Does one thing to the notifier when told, then records the code.
struct Actor : Notifiable
{
    std::vector<int> codes;
    std::function<void(Notifier&)> act;
    void OnNotify(Notifier* n, int code, void*) override
    {
        codes.push_back(code);
        if (act)
        {
            auto once = std::move(act);
            act = nullptr;
            once(*n);
        }
    }
};
} // namespace

// Every watcher attached when the call begins and still attached when its
// turn comes is told exactly once, whatever the watchers do meanwhile.
TEST(Notifier, NotifyAllTellsEveryWatcherStillAttachedOnceWhateverTheyDoMeanwhile)
{
    struct Case
    {
        const char* what;
        // What watcher a does to the notifier (its watchers are a, b, c).
        std::function<void(Notifier&, Actor&, Actor&, Actor&, Actor&)> act;
        std::vector<size_t> told; // a, b, c, d: how often each hears code 3
    };
    const std::vector<Case> cases = {
        {"a detaches itself",
         [](Notifier& n, Actor& a, Actor&, Actor&, Actor&) { n.Detach(&a); },
         {1, 1, 1, 0}},
        {"a detaches b", [](Notifier& n, Actor&, Actor& b, Actor&, Actor&) { n.Detach(&b); }, {1, 0, 1, 0}},
        {"a detaches itself and b",
         [](Notifier& n, Actor& a, Actor& b, Actor&, Actor&) {
             n.Detach(&a);
             n.Detach(&b);
         },
         {1, 0, 1, 0}},
        {"a attaches d", [](Notifier& n, Actor&, Actor&, Actor&, Actor& d) { n.Attach(&d); }, {1, 1, 1, 0}},
        {"a notifies again from inside",
         [](Notifier& n, Actor& a, Actor&, Actor&, Actor&) {
             n.Detach(&a);
             n.NotifyAll(3);
         },
         {1, 2, 2, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Notifier n;
        Actor a, b, c2, d;
        n.Attach(&a);
        n.Attach(&b);
        n.Attach(&c2);
        a.act = [&](Notifier& x) { c.act(x, a, b, c2, d); };
        n.NotifyAll(3);
        const Actor* all[] = {&a, &b, &c2, &d};
        for (size_t k = 0; k < 4; ++k)
            EXPECT_EQ(all[k]->codes.size(), c.told[k]) << "watcher "
                                                       << "abcd"[k];
    }
}

// A watcher going away while the notifier tells the others leaves no gap,
// and a watcher that deletes the notifier ends the call cleanly.
TEST(Notifier, WatchersDestroyedOrDestroyingTheNotifierDuringTheCall)
{
    {
        Notifier n;
        Actor b, c;
        auto* a = new Actor();
        n.Attach(a);
        n.Attach(&b);
        n.Attach(&c);
        a->act = [a](Notifier&) { delete a; }; // told, then gone
        n.NotifyAll(4);
        EXPECT_EQ(b.codes, (std::vector<int>{4}));
        EXPECT_EQ(c.codes, (std::vector<int>{4}));
        EXPECT_EQ(n.getWatchers().size(), 2u);
    }
    {
        Actor a, b;
        auto* n = new Notifier();
        n->Attach(&a);
        n->Attach(&b);
        a.act = [n](Notifier&) { delete n; };
        n->NotifyAll(5);
        // b heard the departing notifier's NOTIFY_GOING_AWAY only.
        EXPECT_EQ(a.codes, (std::vector<int>{5, 8}));
        EXPECT_EQ(b.codes, (std::vector<int>{8}));
        EXPECT_TRUE(a.getNotifiers().empty());
        EXPECT_TRUE(b.getNotifiers().empty());
    }
}

TEST(Notifier, NotifyAllAllocatesNothing)
{
    Notifier n;
    Actor a, b, c;
    n.Attach(&a);
    n.Attach(&b);
    n.Attach(&c);
    for (Actor* w : {&a, &b, &c})
        w->codes.reserve(4);
    long count = 0;
    {
        test::AllocationCounter counter;
        n.NotifyAll(1);
        n.Detach(&b);
        n.NotifyAll(2);
        count = counter.count();
    }
    EXPECT_EQ(count, 0);
    EXPECT_EQ(a.codes, (std::vector<int>{1, 2}));
}
