// Layout nodes: group sizes and placement, stretch rows and columns, kept
// column widths, row lines, the module frame, loose groups and the panel
// view's reactions to its container.
#include <gtest/gtest.h>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/doc_ob.h"
#include "tree_probes.h"

namespace qx::test {
namespace {

// Focus, drag and selection settings are static in CVisualOb and would leak from one test into the
// next, so they are reset on both sides of each test.
class Groups : public ::testing::Test
{
protected:
    void SetUp() override { resetVisualState(); }
    void TearDown() override { resetVisualState(); }
};

// Returns the address of the probe it was given, so a call can be nested in AddChild or AddItem;
// no ownership passes. Flags are added to those already set.
Probe* sized(Probe& p, int32_t w, int32_t h, uint32_t flags = 0)
{
    p.preferred = {w, h};
    p.setFlag(flags, true);
    return &p;
}

TEST_F(Groups, StackPrefersWidestPlusSpacingAndCentresOnlyWithTheFlag)
{
    for (const bool centre : {false, true})
    {
        CGroupStack stack;
        Probe first("first"), second("second");
        stack.AddChild(sized(first, 50, 10));
        stack.AddChild(sized(second, 30, 20, centre ? VF_CENTRE_H : 0));
        // Rows count from 0, so two children stacked one per row give 1.
        EXPECT_EQ(stack.getHighestRow(), 1);
        const Size s = stack.getPreferredSize(20000, 20000);
        // The widest child plus a column gap of 2 gives 52. A gap of 4 follows each row, the last
        // included: 10 + 4 + 20 + 4 = 38.
        EXPECT_EQ(s, (Size{52, 38}));
        EXPECT_EQ(stack.getStoredSize(), s);
        stack.setRect({0, 0, s.cx, s.cy});
        EXPECT_EQ(first.getRect(), (Rect{0, 0, 50, 10}));
        // The second row starts at 10 + 4 = 14. Centring uses the column's 50 pixels without the
        // gap, so the 30 wide child moves in by (50 - 30) / 2 = 10.
        EXPECT_EQ(second.getRect(), centre ? (Rect{10, 14, 40, 34}) : (Rect{0, 14, 30, 34}));
    }
}

TEST_F(Groups, ExtraWidthGoesToTheOnlyColumnOrTheStretchColumn)
{
    struct Case
    {
        int columns;
        bool stretch; // the second column's child fills
        std::vector<int32_t> widths;
    };
    const Case cases[] = {
        {1, false, {70}},     // 50 + 20 to column 0 without a stretch flag
        {2, false, {50, 30}}, // dropped
        {2, true, {50, 50}},  // to the stretch column
    };
    for (const Case& c : cases)
    {
        CGroup group;
        Probe a("a"), b("b");
        group.AddItem(sized(a, 50, 10), 0, 0);
        // In the one column case `b` is left out of the group, and its checks below are skipped.
        if (c.columns == 2)
            group.AddItem(sized(b, 30, 10, c.stretch ? VF_FILL : 0), 0, 1);
        const Size s = group.getPreferredSize(20000, 20000);
        group.setRect({0, 0, s.cx + 20, s.cy});
        // The group is 20 pixels wider than it asked for. With two columns and no fill flag the
        // extra stays unused, and with the flag the second column grows from 30 to 50.
        EXPECT_EQ(group.getColumnWidths(), c.widths);
        EXPECT_EQ(a.getRect().width(), 50); // no fill: keeps its own width
        if (c.columns == 2)
        {
            // The first column is 50 wide and its gap 2, so the second begins at 52 whether or not
            // it stretches.
            EXPECT_EQ(b.getRect().left, 52);
            EXPECT_EQ(b.getRect().width(), c.stretch ? 50 : 30);
        }
    }
}

TEST_F(Groups, RowsCentreShorterChildrenAndTheStretchRowTakesExtraHeight)
{
    CGroup group;
    Probe tall("tall"), low("low"), filler("filler");
    group.AddItem(sized(tall, 20, 24), 0, 0);
    group.AddItem(sized(low, 20, 20), 0, 1); // 4 px lower than its row
    group.AddItem(sized(filler, 20, 10, VF_FILL_ROW), 1, 0);
    const Size s = group.getPreferredSize(20000, 20000);
    EXPECT_EQ(s, (Size{44, 24 + 4 + 10 + 4}));
    group.setRect({5, 5, 5 + s.cx, 5 + s.cy + 30});
    // Child rects are relative to the group, so its origin (5, 5) does not appear. The row is 24
    // high and the child 20, which leaves 2 pixels above it.
    EXPECT_EQ(low.getRect(), (Rect{22, 2, 42, 22}));
    // The row begins at 24 + 4 = 28 and is 10 + 30 = 40 high, which its filling child takes up
    // completely.
    EXPECT_EQ(filler.getRect(), (Rect{0, 28, 20, 68})); // its row grew by 30
    EXPECT_EQ(group.getRowHeights(), (std::vector<int32_t>{24, 40}));
}

TEST_F(Groups, TheStretchRowShrinksToTheRoomGivenButNotBelowItsChild)
{
    // A child that accepts the height it is offered but no less than 15. It also updates
    // `storedSize_`, because the override replaces the code that would otherwise keep it current.
    struct Squeezable : Probe
    {
        Size getPreferredSize(int32_t, int32_t h) override
        {
            storedSize_ = {preferred.cx, std::max(h, 15)};
            return storedSize_;
        }
    };
    CGroup group;
    Probe head("head");
    Squeezable body;
    body.preferred = {30, 100};
    body.setFlag(VF_FILL_ROW, true);
    group.AddItem(sized(head, 30, 20), 0, 0);
    // Without the body the rows need 20 + 4 + 4 = 28. Room of 60 leaves it 32; room of 30 leaves
    // 2, the body insists on 15, and the group ends up 43 high, more than it was offered.
    group.AddItem(&body, 1, 0);
    // Room 60: the body's row gets 60 + its height - the total = 60 - 28.
    EXPECT_EQ(group.getPreferredSize(20000, 60), (Size{32, 60}));
    // Room 30: the body answers at least 15.
    EXPECT_EQ(group.getPreferredSize(20000, 30), (Size{32, 20 + 4 + 15 + 4}));
}

TEST_F(Groups, TableKeepsItsColumnWidthsAcrossLayouts)
{
    CTableGroup table;
    table.setColumnWidth(0, 40);
    table.setColumnWidth(1, 25);
    Probe a("a"), b("b"), wide("wide");
    table.AddItem(sized(a, 10, 10), 0, 0);
    table.AddItem(sized(b, 10, 10, VF_FILL), 0, 1); // fill marks no stretch column here
    table.AddItem(sized(wide, 90, 10), 1, 0);
    // Column widths are fixed by the table: 40 + 2 + 25 + 2 = 69. The 90 wide child in column 0
    // does not widen it.
    EXPECT_EQ(table.getPreferredSize(20000, 20000), (Size{40 + 2 + 25 + 2, 28}));
    table.setRect({0, 0, 100, 28});
    EXPECT_EQ(table.getColumnWidths(), (std::vector<int32_t>{40, 25}));
    // The filling child takes its column's 25 pixels, from 42 to 67, and nothing of the 31 pixels
    // left over in the table.
    EXPECT_EQ(b.getRect(), (Rect{42, 0, 67, 10}));
    // A second layout at another width shows that neither surplus is added to the kept widths.
    table.setRect({0, 0, 120, 28});
    EXPECT_EQ(table.getColumnWidths(), (std::vector<int32_t>{40, 25}));
}

TEST_F(Groups, RowAndColumnLinesLieInTheMiddleOfTheGaps)
{
    CGroup group;
    Probe a("a"), b("b"), c("c");
    group.AddItem(sized(a, 20, 10), 0, 0);
    group.AddItem(sized(b, 30, 10), 0, 1);
    group.AddItem(sized(c, 20, 6), 1, 0);
    group.setDrawLines(true, true);
    const Size s = group.getPreferredSize(20000, 20000);
    // Columns of 20 and 30 with gaps of 2 give 54, rows of 10 and 6 with gaps of 4 give 24. The
    // last gap counts too and has its own line.
    ASSERT_EQ(s, (Size{54, 24}));
    group.setRect({0, 0, s.cx, s.cy});

    platform::ImageSurface image(60, 30);
    platform::DeviceContext dc(image.pixels());
    group.paint(dc);
    const uint32_t line = platform::Rgb(200, 200, 200);
    // Column x = 45 meets no vertical line and row y = 3 no horizontal one, so each scan finds a
    // single kind of line.
    std::vector<int32_t> rows, columns;
    for (int32_t y = 0; y < 30; ++y)
        if (dc.getPixel(45, y) == line)
            rows.push_back(y);
    for (int32_t x = 0; x < 60; ++x)
        if (dc.getPixel(x, 3) == line)
            columns.push_back(x);
    EXPECT_EQ(rows, (std::vector<int32_t>{12, 22})); // the first 2 px below the first row
    // Each line sits 1 pixel into its gap of 2: the first column ends at 20, giving 21, and the
    // second at 52, giving 53.
    EXPECT_EQ(columns, (std::vector<int32_t>{21, 53}));
    EXPECT_EQ(dc.getPixel(54, 12), 0u); // a line ends before the group's width
}

TEST_F(Groups, ChildrenMovingRelayTheGroupOutAndLeavingRemovesTheirItems)
{
    Probe holder("holder");
    CGroupStack stack;
    holder.AddChild(&stack);
    Probe a("a"), b("b");
    stack.AddChild(sized(a, 40, 10));
    stack.AddChild(sized(b, 20, 10));
    stack.setRect({3, 4, 3 + 42, 4 + 28});
    b.preferred = {60, 10};
    b.setRect({0, 14, 60, 24}); // a child grows: the group follows
    // The child's new width of 60 plus the gap makes 62. The stack grows to the right and keeps
    // its top left corner at (3, 4).
    EXPECT_EQ(stack.getRect(), (Rect{3, 4, 3 + 62, 4 + 28}));

    // Taking a child out must also drop its layout item, or later layouts would reach a visual
    // that is no longer in the group.
    stack.RemoveChild(&a);
    EXPECT_EQ(stack.getItems().size(), 1u);
    EXPECT_EQ(a.getParent(), nullptr);
    const Size s = stack.getPreferredSize(20000, 20000);
    EXPECT_EQ(s, (Size{62, 18})); // row 0 is empty now: no height, its gap stays

    CGroup group;
    Probe bad("bad");
    // A negative row is refused before anything is stored: the result is null and the item list
    // stays empty.
    EXPECT_EQ(group.AddItem(&bad, -1, 0), nullptr);
    EXPECT_TRUE(group.getItems().empty());
}

TEST_F(Groups, EitherSideMayDieFirstWithoutLeavingAPointerBehind)
{
    CGroupStack stack;
    auto* doomed = new Probe("doomed");
    Probe stays("stays");
    stack.AddChild(sized(*doomed, 40, 10));
    stack.AddChild(sized(stays, 20, 10));
    // The child is destroyed behind its parent's back, so its destructor has to withdraw it from
    // both the child list and the items.
    delete doomed; // not through its parent
    EXPECT_EQ(childNames(stack), (std::vector<std::string>{"stays"}));
    ASSERT_EQ(stack.getItems().size(), 1u);
    // The dead child's row stays as an empty one with its gap: 0 + 4 + 10 + 4 = 18 high, and 20 +
    // 2 = 22 wide.
    EXPECT_EQ(stack.getPreferredSize(20000, 20000), (Size{22, 18}));

    // The reverse order: the group dies at the end of the block, and the surviving child must not
    // keep it as parent.
    Probe orphan("orphan");
    {
        CGroup group;
        group.AddItem(&orphan, 0, 0);
    }
    EXPECT_EQ(orphan.getParent(), nullptr);
}

TEST_F(Groups, InsertItemFirstPushesTheRowsDownAndTheStackGoesOnBelow)
{
    CGroupStack stack;
    Probe a("a"), title("title"), c("c");
    stack.AddChild(sized(a, 10, 10));
    // The title takes row 0 and pushes `a` to row 1. The stack's next free row has to move along,
    // so that `c` lands in row 2.
    stack.InsertItemFirst(sized(title, 10, 5));
    stack.AddChild(sized(c, 10, 7));
    ASSERT_EQ(stack.getItems().size(), 3u);
    EXPECT_EQ(stack.getItems()[0].visual, &title);
    EXPECT_EQ(stack.getItems()[1].row, 1);
    EXPECT_EQ(stack.getItems()[2].row, 2); // a row of its own, not shared with a
    EXPECT_EQ(stack.getPreferredSize(20000, 20000), (Size{12, 5 + 4 + 10 + 4 + 7 + 4}));
}

TEST_F(Groups, GroupFocusGoesToTheLowestTabIndex)
{
    CGroup group;
    Probe a("a"), b("b"), c("c");
    a.setTabIndex(3);
    b.setTabIndex(1);
    c.setTabIndex(1);
    // All three share one cell, which has no influence here, since focus goes by tab index and
    // then by child order.
    for (Probe* p : {&a, &b, &c})
        group.AddItem(p, 0, 0);
    group.SetFocus();
    EXPECT_EQ(CVisualOb::getFocusObject(), &b); // ties: the first in child order

    GroupLoose loose;
    loose.SetFocus(); // no child in the order: the group itself
    EXPECT_EQ(CVisualOb::getFocusObject(), &loose);
}

TEST_F(Groups, FrameGrabWrapsItsChildInEightPixels)
{
    CDocOb module;
    control_frame_grab frame(&module, {100, 50, 140, 80});
    // The rect passed in is the child's. The frame extends it by 8 pixels on every side: 100 - 8 =
    // 92, 140 + 8 = 148.
    EXPECT_EQ(frame.getRect(), (Rect{92, 42, 148, 88}));
    EXPECT_EQ(frame.getFlags(), VF_OWNED | VF_MOVES_WITH_SELECTION | VF_REPAINT_ON_SELECT);
    Probe child("child");
    frame.AddChild(sized(child, 100, 40));
    EXPECT_EQ(frame.getFramedChild(), &child);
    const Size s = frame.getPreferredSize(20000, 20000);
    // Twice the margin is added to the child's 100 x 40.
    EXPECT_EQ(s, (Size{116, 56}));
    frame.setRect({0, 0, s.cx, s.cy});
    EXPECT_EQ(child.getRect(), (Rect{8, 8, 108, 48}));
    EXPECT_FALSE(frame.ContainsPoint(1, 1));
    bool hit = false;
    EXPECT_EQ(frame.HitTest(2, 2, hit), nullptr); // the margin falls through
    EXPECT_EQ(frame.HitTest(20, 20, hit), &child);

    // Selecting the frame passes the state on both to the framed child and to the document object
    // behind it.
    frame.setSelected(true);
    EXPECT_TRUE(child.isSelected());
    EXPECT_TRUE(module.isSelected());

    // The child grows: the frame follows exactly; with keep-width it only grows.
    child.setRect({8, 8, 58, 28});
    EXPECT_EQ(frame.getRect(), (Rect{0, 0, 66, 36}));
    // The child then measures 30 x 50. An exact fit would be 46 x 66, but the flag holds the width
    // at 66 and lets the height grow.
    child.setFlag(VF_KEEP_WIDTH, true);
    child.setRect({8, 8, 38, 58});
    EXPECT_EQ(frame.getRect(), (Rect{0, 0, 66, 66}));
}

TEST_F(Groups, FrameGrabKeepsTheStoredWidthOfAKeepWidthModule)
{
    // Stores a width of 150 and a height of 0 for the panel view only. Any other view kind gets an
    // empty rect.
    struct RectDoc : CDocOb
    {
        DocRect getRect(int32_t kind) const override
        {
            return kind == kViewPanel ? DocRect{0, 0, 150, 0} : DocRect{};
        }
    };
    RectDoc module;
    TopProbe top("top");
    control_frame_grab frame(&module, {});
    top.AddChild(&frame);
    Probe child("child");
    frame.AddChild(sized(child, 100, 40, VF_KEEP_WIDTH));
    // The stored 150 replaces the child's 100, giving 150 + 16 = 166. A height of 0 counts as not
    // stored, so the child's 40 gives 56.
    EXPECT_EQ(frame.getPreferredSize(0, 0), (Size{166, 56})); // the stored height is 0: kept
    // The flag was set on the child and is taken over by the frame.
    EXPECT_TRUE(frame.getFlags() & VF_KEEP_WIDTH);
}

TEST_F(Groups, LooseGroupKeepsPlacesAndSizesFromChildren)
{
    GroupLoose loose;
    Probe a("a"), b("b");
    loose.AddChild(&a);
    loose.AddChild(&b);
    // These rects matter for their positions; the 1 x 1 sizes are replaced by the preferred ones
    // during layout.
    a.setRect({10, 20, 11, 21});
    b.setRect({-30, 5, -29, 6});
    sized(a, 40, 10);
    sized(b, 5, 50);
    // The size is measured from the group's origin to the farthest edges: 10 + 40 = 50 across and
    // 5 + 50 = 55 down. The child that starts at -30 adds nothing to the width.
    EXPECT_EQ(loose.getPreferredSize(20000, 20000), (Size{50, 55}));
    loose.setRect({0, 0, 50, 55});
    EXPECT_EQ(a.getRect(), (Rect{10, 20, 50, 30}));
    EXPECT_EQ(b.getRect(), (Rect{-30, 5, -25, 55}));

    control_group controls(nullptr);
    EXPECT_TRUE(controls.getFlags() & VF_OWNED);
    Probe c("c");
    c.minimum = {7, 9};
    controls.AddChild(&c);
    c.setRect({3, 4, 100, 100});
    // The minimum is the child's place plus its own minimum, 3 + 7 by 4 + 9. Its current, much
    // larger rect is ignored.
    EXPECT_EQ(controls.getMinimumSize(), (Size{10, 13}));
}

// A panel view whose document objects each get one probe visual.
class ProbeView : public CMyView_base
{
public:
    using CMyView_base::CMyView_base;
    // Each call adds one probe at the end of the child list. A rebuilt visual therefore starts
    // last, and the view has to move it back to its old place.
    void BuildVisualsFor(CDocOb* object) override
    {
        // An object without an entry in `names` is called "new", which makes an unexpected build
        // stand out in the name lists.
        auto* p = new Probe(names.count(object) ? names[object] : "new", object);
        p->preferred = {30, 20};
        AddOwnedChild(p);
        ++builds;
    }
    std::map<CDocOb*, std::string> names;
    // Counts builds, because a rebuilt child has the same name and place as the old one and the
    // list alone would not show it.
    int builds = 0;
};

struct RecordingDoc : CDocOb
{
    // Records the rect but does not pass it to the base class, so reading the object's rect still
    // gives what was there before.
    void setRect(int32_t kind, const DocRect& r) override
    {
        kinds.push_back(kind);
        rect = r;
    }
    std::vector<int32_t> kinds;
    DocRect rect{};
};

TEST_F(Groups, PanelViewSizesItsChildrenOnOpen)
{
    CMyView_base view(nullptr);
    view.setRect({0, 0, 300, 200});
    Probe empty("empty"), grow("grow"), shrink("shrink"), keep("keep"), fill("fill");
    // All five want 40 x 30 and differ in flags and starting rects. Nothing is adjusted until the
    // view opens.
    for (Probe* p : {&empty, &grow, &shrink, &keep, &fill})
    {
        p->preferred = {40, 30};
        view.AddChild(p);
    }
    empty.setRect({5, 6, 5, 6});
    grow.setRect({0, 0, 10, 10});
    shrink.setRect({0, 0, 90, 90});
    keep.setFlag(VF_KEEP_WIDTH, true);
    keep.setRect({0, 0, 90, 90});
    fill.setFlag(VF_FILL, true);
    fill.setRect({4, 0, 50, 30});
    view.Open();
    EXPECT_EQ(empty.getRect(), (Rect{5, 6, 45, 36}));
    EXPECT_EQ(grow.getRect(), (Rect{0, 0, 40, 30}));
    EXPECT_EQ(shrink.getRect(), (Rect{0, 0, 40, 30}));
    // The flag protects the width alone: 90 stays, while the height still shrinks to 30.
    EXPECT_EQ(keep.getRect(), (Rect{0, 0, 90, 30}));
    // Filling keeps the left edge at 4 and takes the right one to 320, which is 20 past the view's
    // own width of 300.
    EXPECT_EQ(fill.getRect(), (Rect{4, 0, 320, 30}));
    EXPECT_TRUE(fill.isOpen());
}

TEST_F(Groups, PanelViewFollowsItsContainer)
{
    CContainer container;
    TopProbe top("top");
    ProbeView view(&container);
    top.AddChild(&view);
    view.setRect({0, 0, 400, 300});
    RecordingDoc m1, m2, m3, m4;
    view.names = {{&m1, "m1"}, {&m2, "m2"}, {&m3, "m3"}, {&m4, "m4"}};
    for (CDocOb* m : {&m1, &m2, &m3, &m4})
        view.BuildVisualsFor(m); // the panel build
    view.Open();
    ASSERT_EQ(childNames(view), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));

    // 25: rebuilt in its place, the third.
    Notifier& n = container;
    n.NotifyAll(NOTIFY_CHILD_CHANGED, &m3);
    EXPECT_EQ(childNames(view), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
    // Four builds came from the loop above and the fifth from the notification, so one object was
    // rebuilt and not the whole view.
    EXPECT_EQ(view.builds, 5);
    CVisualOb* fresh = nullptr;
    {
        // The iterator is allocated for the caller, hence the unique_ptr. First and two steps of
        // Next lead to the third child, the rebuilt one.
        std::unique_ptr<it_visual_ob> it(view.createChildIterator());
        it->First();
        it->Next();
        it->Next();
        fresh = it->CurrentItem();
    }
    EXPECT_TRUE(fresh->isOpen());
    EXPECT_EQ(fresh->getRect(), (Rect{0, 0, 30, 20}));
    // A single entry means that the first build, Open and the rebuild together wrote the rect
    // once.
    EXPECT_EQ(m3.kinds, (std::vector<int32_t>{kViewPanel})); // its empty rect stored for the view kind
    EXPECT_EQ(m3.rect, (DocRect{0, 0, 30, 20}));

    // 18: that object's visual goes.
    n.NotifyAll(NOTIFY_CHILD_REMOVED, &m2);
    EXPECT_EQ(childNames(view), (std::vector<std::string>{"m1", "m3", "m4"}));

    // 17 from the container: built and opened.
    RecordingDoc m5;
    // The name is entered first because the probe is created while the notification is being
    // handled.
    view.names[&m5] = "m5";
    n.NotifyAll(NOTIFY_CHILD_ADDED, &m5);
    EXPECT_EQ(childNames(view), (std::vector<std::string>{"m1", "m3", "m4", "m5"}));
    // 17 from another notifier: ignored.
    CDocOb other;
    RecordingDoc m6;
    // The view is attached to the other object as well, so the message does arrive and is turned
    // down because of its sender.
    static_cast<Notifier&>(other).Attach(&view);
    static_cast<Notifier&>(other).NotifyAll(NOTIFY_CHILD_ADDED, &m6);
    EXPECT_EQ(childNames(view).size(), 4u);

    // 20: every open child closed and opened again.
    Probe* first = nullptr;
    {
        std::unique_ptr<it_visual_ob> it(view.createChildIterator());
        it->First();
        first = static_cast<Probe*>(it->CurrentItem());
    }
    first->invalidated.clear();
    n.NotifyAll(NOTIFY_REFRESH, nullptr);
    EXPECT_TRUE(first->isOpen());

    view.Close();
    // The document objects are declared after the view and destroyed before it, so the visuals
    // that refer to them are deleted here, once the view is closed.
    view.DeleteOwnedChildren();
}

TEST_F(Groups, ReleasingMakesTheObjectTheOnlySelectedOneUnlessADragMoved)
{
    CContainer container;
    CDocOb a, b;
    container.AddChild(&a);
    container.AddChild(&b);
    a.setSelected(true, false);
    b.setSelected(true, false);
    CMyView_base view(&container);
    Probe visual("visual", &a);
    view.AddChild(&visual);

    CVisualOb::setSelectOnRelease(true);
    // A drag that really moved something must not change the selection on release, so `b` stays
    // selected.
    CVisualOb::setDragMoved(true);
    view.OnChildReleased(&visual);
    EXPECT_TRUE(b.isSelected());

    // Set again because a release uses the request up, as the last check of this block shows.
    CVisualOb::setSelectOnRelease(true);
    CVisualOb::setDragMoved(false);
    view.OnChildReleased(&visual);
    EXPECT_TRUE(a.isSelected());
    EXPECT_FALSE(b.isSelected());
    EXPECT_FALSE(CVisualOb::getSelectOnRelease());
    // Both objects live on the stack and are destroyed before the container, so they are taken out
    // of it first.
    container.RemoveChild(&a);
    container.RemoveChild(&b);
}

} // namespace
} // namespace qx::test
