// Painted and windowed visuals on the off-screen host: tiled painting with
// its tile origins, clips and copies, repaint requests climbing to the
// window, moves of painted nodes carrying windowed descendants, the shared
// tile's life, tool tips and the input dispatch of a windowed node.
#include <gtest/gtest.h>

#include "qx_vst/panel/shared_tile.h"
#include "qx_vst/panel/wnd_ob.h"
#include "qx_vst/platform/timer/ui_clock.h"
#include "tree_probes.h"

namespace qx::test {
namespace {

using platform::MessageType;
using platform::WindowHost;
using platform::WindowMessage;

// A window node that paints its children through the tile and hands input
// to the tree, as the views do.
class TestWindow : public WindowVisual<>
{
public:
    // Clears the parent pointer of each child still in the list, so that a node outliving its
    // window is not left pointing at a destroyed parent.
    ~TestWindow() override
    {
        for (CVisualOb* c : kids)
            c->setParent(nullptr);
    }
    // Allocates a new iterator on each call, and the caller has to delete it.
    it_visual_ob* createChildIterator() override { return new it_visual_ob_list(kids); }
    void HandleMessage(WindowMessage& m) override
    {
        switch (m.type)
        {
        case MessageType::Paint:
            // The clip is noted before painting, so a test can tell which area the host asked for
            // and how many paint messages it sent.
            paintClips.push_back(m.dc->getClipBox());
            PaintTiled(*m.dc);
            break;
        case MessageType::MouseMove: DispatchMouseMove(m.keyFlags, m.point.x, m.point.y); break;
        case MessageType::LButtonUp: DispatchLButtonUp(m.keyFlags, m.point.x, m.point.y); break;
        case MessageType::KeyDown: DispatchKeyDown(m.key, m.repeat, m.flags); break;
        case MessageType::Char:
            // Characters go straight to the focus object and are dropped when there is none. Key
            // presses take the dispatch path above instead.
            if (CVisualOb* f = getFocusObject())
                f->OnChar(m.key, m.repeat, m.flags);
            break;
        default: DefaultHandling(m);
        }
    }
    std::list<CVisualOb*> kids;
    std::vector<Rect> paintClips;
};

// Each test gets an off-screen host of 400 x 300 with one top window filling it, so window
// coordinates and surface pixels are the same numbers. The tests add their own nodes below `top`
// and open it themselves.
class Painting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetVisualState();
        host = WindowHost::CreateOffscreen({400, 300});
        // A fatal failure here makes gtest skip the test body, so no test runs on a top without a
        // window. TearDown still runs.
        ASSERT_TRUE(top.CreateTop(*host));
        top.setRect({0, 0, 400, 300});
    }
    void TearDown() override
    {
        // The list holds plain pointers to locals of the test body. It must be emptied before
        // Close and before the destructor of `top`, as both could otherwise walk dead nodes.
        top.kids.clear(); // the tests' children are gone already
        top.Close();
        resetVisualState();
    }

    // Declared before `top` so that it is destroyed after it: the window never outlives the host
    // it was created on.
    std::unique_ptr<WindowHost> host;
    TestWindow top;
};

// Reads one pixel of the host's surface without its top byte, leaving the 24 colour bits to
// compare with a node's colour. The point must lie inside the surface.
uint32_t at(const WindowHost& h, int32_t x, int32_t y) { return h.surface().row(y)[x] & 0xFFFFFF; }

// The clip box {130, 5, 300, 140} starts its tiles at (128, 4), its corner rounded down to
// multiples of 4. With tiles of 128 this gives columns at 128 and 256 and rows at 4 and 132,
// painted row by row. The two children meet at x = 200, inside the first column, so one tile has
// to show both.
TEST_F(Painting, AClipBoxPaintsFourTilesWithTheirOwnClipsAndCopies)
{
    Probe left("left"), right("right");
    left.fill = right.fill = true;
    left.colour = platform::Rgb(200, 0, 0);
    right.colour = platform::Rgb(0, 0, 200);
    top.AddChild(&left);
    top.AddChild(&right);
    left.setRect({0, 0, 200, 300});
    right.setRect({200, 0, 400, 300});
    top.Open();
    // The first paint settles the area left by opening. Its records are thrown away below, so only
    // the direct PaintTiled call is counted.
    host->PaintInvalid();
    left.paints.clear();
    right.paints.clear();

    platform::ImageSurface target(400, 300);
    platform::DeviceContext dc(target.pixels());
    dc.setClipDevice({130, 5, 300, 140});
    top.PaintTiled(dc);

    // Tiles at x = 128, 256 and y = 4, 132; what the left child sees of each
    // (it reaches x = 200, so the last column's tiles miss it).
    const std::vector<PaintSeen> leftSeen = {
        {{-128, -4}, {2, 1, 128, 128}},
        {{-128, -132}, {2, 0, 128, 8}},
    };
    // Fatal on purpose: the loop below indexes both vectors with the same i.
    ASSERT_EQ(left.paints.size(), leftSeen.size());
    for (size_t i = 0; i < leftSeen.size(); ++i)
    {
        EXPECT_EQ(left.paints[i].origin, leftSeen[i].origin) << i;
        // The clip is the tile's part of the clip box, not cut to the node: 130 - 128 = 2 and 5 -
        // 4 = 1 at the top-left, yet the right edge stays 128 although this child ends at 200 -
        // 128 = 72.
        EXPECT_EQ(left.paints[i].clip, leftSeen[i].clip) << i;
    }
    const std::vector<PaintSeen> rightSeen = {
        {{200 - 128, -4}, {2, 1, 128, 128}},
        {{200 - 256, -4}, {0, 1, 44, 128}}, // the last column: 44 wide
        {{200 - 128, -132}, {2, 0, 128, 8}},
        {{200 - 256, -132}, {0, 0, 44, 8}}, // 44 x 8 at (256, 132)
    };
    ASSERT_EQ(right.paints.size(), rightSeen.size());
    for (size_t i = 0; i < rightSeen.size(); ++i)
    {
        EXPECT_EQ(right.paints[i].origin, rightSeen[i].origin) << i;
        EXPECT_EQ(right.paints[i].clip, rightSeen[i].clip) << i;
    }

    // Every pixel of the clip box came through, nothing outside it.
    const auto px = [&](int32_t x, int32_t y) { return target.pixels().row(y)[x] & 0xFFFFFF; };
    // The clip's first pixel, the last one before the right child in the bottom row, and the last
    // row of the upper tiles (131, as the next tile starts at 132).
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{130, 5}, {199, 139}, {199, 131}})
        EXPECT_EQ(px(x, y), left.colour) << x << "," << y;
    // (255, 131) and (256, 132) touch diagonally across the corner where all four tiles meet, so a
    // copy off by one pixel would show here.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{200, 5}, {255, 131}, {256, 132}, {299, 139}})
        EXPECT_EQ(px(x, y), right.colour) << x << "," << y;
    // Right and bottom are exclusive, so x = 300 and y = 140 are already outside. (128, 4) belongs
    // to the first tile but not to the clip box: the tile is painted from there, the copy must not
    // be.
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{129, 5}, {130, 4}, {300, 100}, {200, 140}, {128, 4}})
        EXPECT_EQ(px(x, y), 0u) << x << "," << y;
}

// The child sits at (0, 0), so the origin it sees is the tile's corner negated: a clip at (7, 3)
// gives a tile at (4, 0) and an origin of (-4, 0). A clip from 131 to 260 starts at 128 and passes
// 256 by 4 pixels, which is enough for a second column, and likewise for a second row.
TEST_F(Painting, ATileOriginIsTheClipCornerRoundedDownToFour)
{
    Probe child("child");
    top.AddChild(&child);
    child.setRect({0, 0, 400, 300});
    top.Open();
    host->PaintInvalid();
    struct Case
    {
        Rect clip;
        std::vector<Point> origins;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {{0, 0}}},
        {{7, 3, 20, 20}, {{-4, 0}}},
        {{131, 129, 260, 260}, {{-128, -128}, {-256, -128}, {-128, -256}, {-256, -256}}},
        {{10, 10, 10, 50}, {}}, // empty: nothing painted
    };
    for (const Case& c : cases)
    {
        child.paints.clear();
        platform::ImageSurface target(400, 300);
        platform::DeviceContext dc(target.pixels());
        dc.setClipDevice(c.clip);
        top.PaintTiled(dc);
        std::vector<Point> seen;
        for (const PaintSeen& p : child.paints)
            seen.push_back(p.origin);
        EXPECT_EQ(seen, c.origins) << c.clip.left << "," << c.clip.top;
    }
}

// `closed` has the same rectangle as `inside`, so only its state can keep it from being painted.
// The rectangle of `grandchild` is relative to `outside` and puts it at (300, 200); taken as
// window coordinates it would wrongly fall inside the clip.
TEST_F(Painting, NodesOutsideTheClipAndClosedNodesAreNotPainted)
{
    Probe inside("inside"), outside("outside"), grandchild("grandchild"), closed("closed");
    top.AddChild(&inside);
    top.AddChild(&outside);
    top.AddChild(&closed);
    outside.AddChild(&grandchild);
    inside.setRect({0, 0, 50, 50});
    outside.setRect({300, 200, 350, 250});
    grandchild.setRect({0, 0, 10, 10});
    closed.setRect({0, 0, 50, 50});
    top.Open();
    closed.Close();
    // Uses up the area that opening and closing left behind before the records are cleared.
    host->PaintInvalid();
    for (Probe* p : {&inside, &outside, &grandchild, &closed})
        p->paints.clear();

    platform::ImageSurface target(400, 300);
    platform::DeviceContext dc(target.pixels());
    dc.setClipDevice({0, 0, 100, 100});
    top.PaintTiled(dc);
    EXPECT_EQ(inside.paints.size(), 1u);
    EXPECT_TRUE(outside.paints.empty());
    EXPECT_TRUE(grandchild.paints.empty());
    EXPECT_TRUE(closed.paints.empty());
}

TEST_F(Painting, ARepaintRequestClimbsToTheWindowAndPaintsOnlyItsArea)
{
    Probe panel("panel"), knob("knob");
    panel.fill = knob.fill = true;
    panel.colour = platform::Rgb(10, 20, 30);
    knob.colour = platform::Rgb(250, 250, 0);
    top.AddChild(&panel);
    panel.AddChild(&knob);
    panel.setRect({0, 0, 400, 300});
    knob.setRect({100, 60, 140, 90});
    top.Open();
    host->PaintInvalid();
    EXPECT_EQ(at(*host, 120, 70), knob.colour);
    EXPECT_EQ(at(*host, 10, 10), panel.colour);

    top.paintClips.clear();
    knob.paints.clear();
    knob.colour = platform::Rgb(0, 250, 0);
    knob.Invalidate();
    EXPECT_TRUE(host->hasInvalidArea());
    host->PaintInvalid();
    // One request gives one paint message, and its clip is the knob's rectangle alone. The panel
    // starts at (0, 0), so the climb to the window leaves the numbers unchanged.
    ASSERT_EQ(top.paintClips.size(), 1u);
    EXPECT_EQ(top.paintClips[0], (Rect{100, 60, 140, 90}));
    EXPECT_EQ(knob.paints.size(), 1u);
    EXPECT_EQ(at(*host, 120, 70), knob.colour);

    // A closed node drops its requests.
    knob.Close();
    EXPECT_TRUE(host->hasInvalidArea()); // closing repaints what it covered
    // The area from closing must be painted away first, or the check after the next request would
    // see that area and not the request itself.
    host->PaintInvalid();
    knob.InvalidateRect({0, 0, 5, 5});
    EXPECT_FALSE(host->hasInvalidArea());
    // The same for a direct child of the window, where the request has only one step to climb.
    panel.Close();
    host->PaintInvalid();
    panel.InvalidateRect({0, 0, 5, 5});
    EXPECT_FALSE(host->hasInvalidArea());
}

// `sub` has a real window but sits below two painted nodes, so its window position is the sum of
// the offsets above it: 20 + 5 = 25 across and 30 + 5 = 35 down. Moving a painted ancestor has to
// move that window although the rectangle of `sub` stays the same.
TEST_F(Painting, MovingAPaintedNodeInvalidatesOneUnionAndCarriesWindows)
{
    Probe panel("panel"), mover("mover");
    top.AddChild(&panel);
    panel.AddChild(&mover);
    panel.setRect({0, 0, 400, 300});
    mover.setRect({20, 30, 120, 80});
    TestWindow sub;
    mover.AddChild(&sub);
    sub.setRect({5, 5, 45, 25});
    EXPECT_EQ(sub.getRectInHostWindow(), (Rect{25, 35, 65, 55}));
    // The window's parent is `top`, not the tree parent `mover`, because a painted node has no
    // window to offer. Hence the rectangle is given in the host window's coordinates.
    ASSERT_TRUE(sub.Create(&top, sub.getRectInHostWindow(), platform::WS_CHILD | platform::WS_VISIBLE, 7));
    top.Open();
    host->PaintInvalid();
    panel.invalidated.clear();

    mover.moveBy(10, 0);
    // The old rectangle {20, 30, 120, 80} and the new {30, 30, 130, 80} arrive as a single union
    // in the panel's coordinates, not as two requests.
    EXPECT_EQ(panel.invalidated, (std::vector<Rect>{{20, 30, 130, 80}}));
    EXPECT_EQ(sub.getWnd().getWindowRect(), (Rect{35, 35, 75, 55}));
    EXPECT_EQ(sub.getRect(), (Rect{5, 5, 45, 25})); // parent-relative, unchanged

    // The same rect again: nothing.
    panel.invalidated.clear();
    mover.setRect(mover.getRect());
    EXPECT_TRUE(panel.invalidated.empty());

    // The windowed node itself moved: its window follows in the host's client coordinates.
    sub.setRect({0, 0, 40, 30});
    // `mover` now stands at (30, 30), so {0, 0, 40, 30} becomes {30, 30, 70, 60}.
    EXPECT_EQ(sub.getWnd().getWindowRect(), (Rect{30, 30, 70, 60}));
    sub.Close();
    EXPECT_FALSE(sub.hasWindow());
    // `sub` is declared last and destroyed first, so it is taken out of the tree while both nodes
    // are alive.
    mover.RemoveChild(&sub);
}

// Neither `a` nor `b` ever creates a window, yet both are counted: a tile user lasts as long as
// the object, not as long as its window.
TEST_F(Painting, WindowedVisualsShareOneTileAndTheLastFreesIt)
{
    const int32_t before = SharedTile::userCount(); // the fixture's window holds one
    ASSERT_GE(before, 1);
    const platform::PixelSurface* tile = SharedTile::pixels();
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->width, SharedTile::kSize);
    EXPECT_EQ(tile->height, SharedTile::kSize);
    {
        TestWindow a, b;
        EXPECT_EQ(SharedTile::userCount(), before + 2);
        EXPECT_EQ(SharedTile::pixels(), tile);
    }
    EXPECT_EQ(SharedTile::userCount(), before);
    EXPECT_NE(SharedTile::pixels(), nullptr);
}

// Uses no fixture, as the fixture's own window would hold the tile and the count could never reach
// 0.
TEST(SharedTileLife, TheLastWindowedVisualFreesTheTile)
{
    ASSERT_EQ(SharedTile::userCount(), 0);
    EXPECT_EQ(SharedTile::pixels(), nullptr);
    auto a = std::make_unique<TestWindow>();
    auto b = std::make_unique<TestWindow>();
    EXPECT_EQ(SharedTile::userCount(), 2);
    // The first user goes first, which shows that the tile belongs to the count and not to
    // whichever object caused its creation.
    a.reset();
    EXPECT_NE(SharedTile::pixels(), nullptr);
    b.reset();
    EXPECT_EQ(SharedTile::userCount(), 0);
    EXPECT_EQ(SharedTile::pixels(), nullptr);
}

TEST_F(Painting, ToolTipsNameTheFlaggedNodeAndItsWindow)
{
    Probe panel("panel"), knob("knob"), plain("plain");
    top.AddChild(&panel);
    panel.AddChild(&knob);
    panel.AddChild(&plain);
    panel.setRect({10, 10, 390, 290});
    knob.setRect({100, 60, 140, 90});
    plain.setRect({200, 60, 240, 90});
    knob.setFlag(VF_HAS_TIP, true);
    knob.hint = L"Cutoff";
    TestWindow sub;
    panel.AddChild(&sub);
    sub.setRect({300, 200, 360, 260});
    ASSERT_TRUE(sub.Create(&top, sub.getRectInHostWindow(), platform::WS_CHILD | platform::WS_VISIBLE, 3));
    Probe inner("inner");
    // Linked by hand in both directions: the list is what the child iterator walks, and the parent
    // pointer leads back up to `sub`.
    sub.kids.push_back(&inner);
    inner.setParent(&sub);
    inner.setRect({10, 20, 30, 40});
    inner.setFlag(VF_HAS_TIP, true);
    top.Open();

    platform::ToolInfo info;
    // The panel's offset (10, 10) puts the knob at {110, 70, 150, 100} in the window, so (115, 75)
    // hits it. The id returned is the node's own address.
    const intptr_t id = top.OnToolHitTest({115, 75}, info);
    EXPECT_EQ(id, reinterpret_cast<intptr_t>(&knob));
    EXPECT_EQ(info.window, &top.getWnd());
    EXPECT_EQ(info.rect, (Rect{110, 70, 150, 100}));
    EXPECT_EQ(info.id, -2);
    EXPECT_EQ(info.flags, 0x80008000u);

    platform::ToolInfo none;
    EXPECT_EQ(top.OnToolHitTest({215, 75}, none), -1); // no tip flag
    EXPECT_EQ(top.OnToolHitTest({5, 5}, none), -1);    // over the top only

    // A node inside the windowed sub-control: its window, its position there.
    platform::ToolInfo subInfo;
    // The point is in the client coordinates of `sub`, so its place in the top window does not
    // enter: `inner` is found and reported at its plain rectangle.
    EXPECT_EQ(sub.OnToolHitTest({15, 25}, subInfo), reinterpret_cast<intptr_t>(&inner));
    EXPECT_EQ(subInfo.window, &sub.getWnd());
    EXPECT_EQ(subInfo.rect, (Rect{10, 20, 30, 40}));

    // The text follows the cursor.
    std::wstring text = L"stale";
    host->InjectMotion({120, 80}, 0);
    EXPECT_TRUE(top.OnNeedText(text));
    EXPECT_EQ(text, L"Cutoff");
    EXPECT_EQ(host->maxTipWidth(), 128);
    // (220, 80) lies on `plain`, which has no hint. The call still reports true and has to
    // overwrite the "Cutoff" left in `text` by the call before.
    host->InjectMotion({220, 80}, 0);
    EXPECT_TRUE(top.OnNeedText(text));
    EXPECT_EQ(text, L"");
    sub.Close();
    panel.RemoveChild(&sub);
}

// The knob's corner is at (10 + 100, 20 + 50) = (110, 70) in the window, and it receives points
// relative to that corner. Without a capture only a hit reaches it; with one, a point anywhere
// does, even when the result is negative.
TEST_F(Painting, MovesAndReleasesReachTheCaptureObjectEvenOffTheWindow)
{
    struct Recorder : Probe
    {
        void DoMouseMove(uint32_t, int32_t x, int32_t y) override { moves.push_back({x, y}); }
        void DoLButtonUp(uint32_t f, int32_t x, int32_t y) override
        {
            ups.push_back({x, y});
            // Hands the release on to the base class after recording it. The checks below expect
            // the capture to be gone once the release has been handled.
            Probe::DoLButtonUp(f, x, y);
        }
        std::vector<Point> moves, ups;
    };
    Probe panel("panel");
    Recorder knob;
    top.AddChild(&panel);
    panel.AddChild(&knob);
    panel.setRect({10, 20, 390, 290});
    knob.setRect({100, 50, 140, 90});
    top.Open();

    top.DispatchMouseMove(0, 5, 5); // over the top itself: nobody records
    top.DispatchMouseMove(0, 115, 75);
    EXPECT_EQ(knob.moves, (std::vector<Point>{{5, 5}}));
    knob.SetCapture();
    top.DispatchMouseMove(0, -40, 500); // far outside: still the capture's
    EXPECT_EQ(knob.moves.back(), (Point{-150, 430}));
    top.DispatchLButtonUp(0, 1000, -3);
    // 1000 - 110 = 890 and -3 - 70 = -73. After the release neither the tree nor the host keeps a
    // capture.
    EXPECT_EQ(knob.ups, (std::vector<Point>{{890, -73}}));
    EXPECT_EQ(CVisualOb::getCaptureObject(), nullptr);
    EXPECT_EQ(host->capture(), nullptr);

    knob.SetCapture();
    top.CancelPress();
    // A cancelled press reaches the capture object as a release at (0, 0) in its own coordinates,
    // so a node sees the same end of a press either way.
    EXPECT_EQ(knob.ups.back(), (Point{0, 0}));
    EXPECT_EQ(CVisualOb::getCaptureObject(), nullptr);
    top.DispatchLButtonUp(0, 395, 295); // nobody under the point: nothing
    EXPECT_EQ(knob.ups.size(), 2u);
}

// Starts at the middle of three nodes, so one Tab reaches the last and the second has to wrap.
// Return at the end moves forward from `b` to `c`, just as Tab does.
TEST_F(Painting, TabAndShiftTabThroughTheHostsKeys)
{
    Probe a("a"), b("b"), c("c");
    a.setTabIndex(0);
    b.setTabIndex(1);
    c.setTabIndex(2);
    for (Probe* p : {&a, &b, &c})
        top.AddChild(p);
    top.Open();
    top.getWnd().SetFocus();
    b.SetFocus();
    host->InjectKey(true, platform::VK_TAB, u'\t', 0);
    host->InjectKey(false, platform::VK_TAB, 0, 0);
    EXPECT_EQ(CVisualOb::getFocusObject(), &c);
    host->InjectKey(true, platform::VK_TAB, u'\t', 0);
    EXPECT_EQ(CVisualOb::getFocusObject(), &a); // wraps forward
    host->InjectKey(true, platform::VK_SHIFT, 0, 0);
    host->InjectKey(true, platform::VK_TAB, u'\t', platform::MK_SHIFT);
    EXPECT_EQ(CVisualOb::getFocusObject(), &c); // and back
    host->InjectKey(true, platform::VK_TAB, u'\t', platform::MK_SHIFT);
    EXPECT_EQ(CVisualOb::getFocusObject(), &b);
    host->InjectKey(false, platform::VK_SHIFT, 0, platform::MK_SHIFT);
    host->InjectKey(true, platform::VK_RETURN, u'\r', 0);
    EXPECT_EQ(CVisualOb::getFocusObject(), &c);

    // With no focus object, keys go to the window's own node.
    CVisualOb::setFocusObject(nullptr);
    // Checks no value: the call only has to come back without using the null focus object.
    top.DispatchKeyDown('A', 1, 0);
}

TEST_F(Painting, FocusOnAWindowedNodeMovesTheSystemFocusBackForPaintedOnes)
{
    Probe panel("panel"), field("field");
    top.AddChild(&panel);
    panel.AddChild(&field);
    panel.setRect({0, 0, 400, 300});
    field.setRect({0, 0, 10, 10});
    TestWindow sub;
    panel.AddChild(&sub);
    sub.setRect({100, 100, 150, 150});
    ASSERT_TRUE(sub.Create(&top, sub.getRectInHostWindow(), platform::WS_CHILD | platform::WS_VISIBLE, 4));
    top.Open();
    sub.SetFocus();
    EXPECT_EQ(host->focus(), &sub.getWnd());
    EXPECT_EQ(CVisualOb::getFocusObject(), &sub);
    field.SetFocus();
    EXPECT_EQ(CVisualOb::getFocusObject(), &field);
    // `field` has no window of its own, so the system focus goes to the window of `top`, its
    // nearest windowed ancestor past `panel`.
    EXPECT_EQ(host->focus(), &top.getWnd());
    sub.Close();
    panel.RemoveChild(&sub);
}

} // namespace
} // namespace qx::test
