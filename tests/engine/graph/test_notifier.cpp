// The two-way observer links.
#include <gtest/gtest.h>

#include "qx_vst/engine/graph/notifier.h"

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
