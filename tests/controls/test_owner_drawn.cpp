// Owner-drawn visuals and the self-drawing control bases: events reach the
// owner once, sizes, repaint requests, archive records.
#include <gtest/gtest.h>

#include <memory>

#include "controls/control_fixture.h"
#include "panel/subcontrol_rig.h"
#include "qx_vst/controls/editors/self_drawing.h"
#include "qx_vst/panel/owner_drawn.h"
#include "qx_vst/platform/archive/archive.h"
#include "support/project_writer.h"

namespace qx {
namespace {

// Checks that an owner-drawn visual passes its events on to its owner, and that self-drawing
// documents keep their panel rectangle. Owner counts the callbacks and fills the client area with
// one colour, so a pixel read after a Pump shows that its paint ran. The flag given to its
// constructor decides whether CreateVisual makes a visual with a window of its own. The last test
// needs no panel: it reads archive records and counts change notices.
struct Owner : Notifier, hasOwnerDrawn
{
    explicit Owner(bool windowed) : hasOwnerDrawn(this, windowed) {}
    int keys = 0, moves = 0, paints = 0, created = 0, opened = 0, closed = 0;
    void OnKeyDown(CVisualOb*, uint32_t, uint32_t, uint32_t) override { ++keys; }
    void OnMouseMove(CVisualOb*, uint32_t, int32_t, int32_t) override { ++moves; }
    void paint(CVisualOb* v, platform::DeviceContext& dc) override
    {
        ++paints;
        dc.fillRect(v->getClientRect(), 0x123456);
    }
    void OnVisualCreated(CVisualOb*) override { ++created; }
    void OnVisualOpened(CVisualOb*) override { ++opened; }
    void OnVisualClosed(CVisualOb*) override { ++closed; }
};

class OwnerDrawnTest : public test::SubControlRig
{
};

TEST_F(OwnerDrawnTest, PaintedVisualHandsEventsToItsOwnerOnce)
{
    Owner owner(false);
    open();
    CVisualOb* v = owner.CreateVisual(root);
    ASSERT_NE(dynamic_cast<CMyOwnerDrawn2*>(v), nullptr);
    EXPECT_EQ(owner.created, 1);
    // The mask 0x42832 also covers 0x20 and 0x02, so the test demands that these two bits are
    // clear while the other four are set.
    EXPECT_EQ(v->getFlags() & 0x42832u, 0x10u | 0x800 | 0x2000 | 0x40000);
    v->setRect({20, 20, 80, 60});
    v->Open();
    EXPECT_EQ(owner.opened, 1);
    host->Pump();
    // How often a Pump paints is not fixed, so only a lower bound is tested.
    EXPECT_GE(owner.paints, 1);
    EXPECT_EQ(pixel(30, 30), 0x123456u);

    v->SetFocus();
    key(platform::VK_UP);
    EXPECT_EQ(owner.keys, 1);
    // A drag reaches the owner and leaves the visual where it is.
    press({30, 30});
    move({60, 50});
    release({60, 50});
    EXPECT_GE(owner.moves, 1);
    EXPECT_EQ(v->getRect(), (Rect{20, 20, 80, 60}));

    struct Case
    {
        Size offered, got;
    };
    // Width and height are limited to 1..100 separately: {60, 200} becomes {60, 100} and {0, 0}
    // becomes {1, 1}.
    for (const Case& c : {Case{{60, 200}, {60, 100}}, Case{{0, 0}, {1, 1}}, Case{{500, 500}, {100, 100}}})
        EXPECT_EQ(v->getPreferredSize(c.offered.cx, c.offered.cy), c.got);
    const int before = owner.paints;
    owner.RequestRedraw();
    host->Pump();
    EXPECT_GT(owner.paints, before);
    // This deletes v as well as closing it; v must not be used afterwards.
    root->RemoveAndDelete(v);
    EXPECT_EQ(owner.closed, 1);
}

TEST_F(OwnerDrawnTest, WindowedVisualRepaintsOnlyOnceItsWindowExistsAndSurvivesItsOwner)
{
    // Held by pointer so that it can be destroyed before its visual.
    auto owner = std::make_unique<Owner>(true);
    // Set on the parent before the visual is made; the visual is then expected to carry
    // VF_KEEP_HEIGHT.
    root->setFlag(VF_KEEP_WIDTH, true);
    CVisualOb* v = owner->CreateVisual(root);
    ASSERT_NE(dynamic_cast<CMyOwnerDrawn*>(v), nullptr);
    EXPECT_TRUE(v->getFlags() & VF_KEEP_HEIGHT);
    owner->RequestRedraw(); // no window yet: nothing
    v->setRect({10, 10, 50, 50});
    open();
    v->Open();
    ASSERT_TRUE(dynamic_cast<CMyOwnerDrawn*>(v)->hasWindow());
    host->Pump();
    EXPECT_EQ(pixel(20, 20), 0x123456u);
    const int before = owner->paints;
    owner->RequestRedraw();
    host->Pump();
    EXPECT_GT(owner->paints, before);
    // The module goes while its panel is open: the visual never reaches it.
    owner.reset();
    host->Pump();
    // Removing a visual closes it, which with a living owner would call OnVisualClosed.
    root->RemoveAndDelete(v);
}

TEST(SelfDrawing, PanelRectangleByArchiveVersionAndUnchangedRects)
{
    for (int32_t version : {110999, 111000})
    {
        SCOPED_TRACE(version);
        test::ProjectWriter w(version);
        w.beginCug(7, 0, "Ctl_SelfDrawing");
        w.cugTail(L"Self");
        if (version >= 111000)
            for (int32_t v : {1, 2, 30, 40})
                w.archive() << v;
        w.archive() << (int32_t)0x5A5A5A5A; // whatever follows
        Archive ar(w.bytes());
        // Has to come before the read, because the version decides whether a rectangle is expected
        // in the data.
        ar.setDocumentVersion(version);
        std::unique_ptr<Ctl_SelfDrawing> c(ar.ReadObjectAs<Ctl_SelfDrawing>());
        ASSERT_TRUE(c);
        EXPECT_EQ(c->getRect(kViewPanel), version >= 111000 ? (DocRect{1, 2, 30, 40}) : (DocRect{0, 0, 0, 0}));
        int32_t next = 0;
        ar >> next;
        EXPECT_EQ(next, 0x5A5A5A5A); // exactly the rectangle's bytes were read
    }
    Ctl_SelfDrawing2 m;
    test::NoticeCounter n;
    static_cast<CDocOb&>(m).Attach(&n);
    m.setRect(kViewPanel, {1, 2, 3, 4});
    m.setRect(kViewPanel, {1, 2, 3, 4});
    // The second setRect brings the same values and sends no notice, so the count stays at 1.
    EXPECT_EQ(n.rect, 1);
    // The notice carries the view number itself in its data pointer, not an address to read from.
    EXPECT_EQ(n.lastData, reinterpret_cast<void*>(intptr_t{kViewPanel}));
    EXPECT_EQ(m.getRect(kViewPanel), (DocRect{1, 2, 3, 4}));
    m.Refresh(); // no visual: nothing
    // n was declared after m and is destroyed first, so it must be detached before the end of the
    // test.
    static_cast<CDocOb&>(m).Detach(&n);
}

} // namespace
} // namespace qx
