// The node of the visual tree: z-order, hit testing, coordinates, presses
// and double clicks, the Tab walk, drags and snapping, the process-wide
// pointers of dying nodes, sizes and notifications.
#include <gtest/gtest.h>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/platform/timer/ui_clock.h"
#include "tree_probes.h"

namespace qx::test {
namespace {

// Focus, capture, key grab and the drag flag are static in CVisualOb, shared by every node in the
// process. A value left by one test would reach the next, so the state is reset on both sides of
// each test.
class VisualTree : public ::testing::Test
{
protected:
    void SetUp() override { resetVisualState(); }
    void TearDown() override
    {
        resetVisualState();
        // Several tests set the clock by hand; releasing it keeps a fixed time from leaking into
        // later tests.
        platform::ReleaseUiTimeForTest();
    }
};

// --- z-order ---

TEST_F(VisualTree, ChildrenStaySortedByKeyAndEqualKeysQueueBehind)
{
    struct Case
    {
        std::vector<std::pair<std::string, int32_t>> adds;
        std::vector<std::string> order; // front first
    };
    // In the last row "b" queues behind "a", which has the same key, but still goes before "panel"
    // with key 1. "top" arrives last and goes to the front because 300 is the highest key.
    const Case cases[] = {
        {{{"a", 100}, {"b", 100}, {"c", 100}}, {"a", "b", "c"}},
        {{{"low", 1}, {"mid", 100}, {"high", 200}}, {"high", "mid", "low"}},
        {{{"a", 100}, {"panel", 1}, {"b", 100}, {"top", 300}}, {"top", "a", "b", "panel"}},
    };
    for (const Case& c : cases)
    {
        Probe root("root");
        // Declared after root, so the nodes are destroyed first, while the parent they point to
        // still exists.
        std::vector<std::unique_ptr<Probe>> kids;
        for (const auto& [name, key] : c.adds)
        {
            kids.push_back(std::make_unique<Probe>(name, nullptr, key));
            root.AddChild(kids.back().get());
            EXPECT_EQ(kids.back()->getParent(), &root);
        }
        EXPECT_EQ(childNames(root), c.order);
    }
}

TEST_F(VisualTree, RaisingAndLoweringStayWithinTheirKey)
{
    // a, b and c take the default key, which lies between 1 and 200, so they form the one group
    // here with room to reorder.
    Probe root("root");
    Probe high("high", nullptr, 200), a("a"), b("b"), c("c"), low("low", nullptr, 1);
    for (Probe* p : {&high, &a, &b, &c, &low})
        root.AddChild(p);
    ASSERT_EQ(childNames(root), (std::vector<std::string>{"high", "a", "b", "c", "low"}));

    c.BringToFront(); // in front of its equals, never of a higher key
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"high", "c", "a", "b", "low"}));
    a.SendToBack(); // behind its equals, never behind a lower key
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"high", "c", "b", "a", "low"}));
    // low is alone in its key, so raising it changes nothing; the same holds for lowering high
    // below.
    low.BringToFront();
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"high", "c", "b", "a", "low"}));
    high.SendToBack();
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"high", "c", "b", "a", "low"}));

    Probe stranger("x");
    root.RaiseChild(&stranger); // not a child: nothing happens
    root.RemoveChild(&stranger);
    EXPECT_EQ(childNames(root).size(), 5u);
    // Removing a child clears its parent pointer but does not delete it; b is a local and lives
    // on.
    root.RemoveChild(&b);
    EXPECT_EQ(b.getParent(), nullptr);
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"high", "c", "a", "low"}));
}

TEST_F(VisualTree, NotificationsRaiseAndLowerTheVisualsOfOneObject)
{
    CDocOb module;
    Probe root("root");
    Probe a("a"), b("b", &module), c("c", &module), d("d");
    for (Probe* p : {&a, &b, &c, &d})
        root.AddChild(p);
    root.Open();
    d.Close(); // closed children take no part
    // The list ends up as if each match were sent back in turn: b gives a, c, d, b and then c
    // gives a, d, b, c. The two keep their order.
    root.OnNotify(nullptr, NOTIFY_SEND_TO_BACK, &module);
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"a", "d", "b", "c"}));
    // Raising them one by one swaps the pair: b goes to the front first, then c goes in front of
    // it.
    root.OnNotify(nullptr, NOTIFY_BRING_TO_FRONT, &module);
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"c", "b", "a", "d"}));
}

TEST_F(VisualTree, SingleChildIteratorHoldsOneChild)
{
    CVisualOb* field = nullptr;
    // The iterator works on the caller's pointer itself, so adding and removing through it changes
    // field directly.
    it_visual_ob_single it(field);
    Probe a("a"), b("b");
    it.First();
    EXPECT_TRUE(it.IsDone());
    // InsertAfter leaves the empty slot empty; AddTail and AddHead are the calls that fill it.
    it.InsertAfter(&a);
    EXPECT_EQ(field, nullptr);
    it.AddTail(&a);
    it.AddHead(&b); // replaces
    EXPECT_EQ(field, &b);
    EXPECT_FALSE(it.Find(&a));
    EXPECT_TRUE(it.Find(&b));
    EXPECT_EQ(it.RemoveCurrent(), &b);
    EXPECT_EQ(field, nullptr);
    EXPECT_TRUE(it.IsDone());

    // The empty list drops what is added to it, so a node without children can offer the same
    // interface.
    it_visual_ob_list_empty none;
    none.AddTail(&a);
    none.First();
    EXPECT_TRUE(none.IsDone());
}

// --- hit testing and coordinates ---

TEST_F(VisualTree, HitTestFallsThroughANodeThatIsNotHitTestable)
{
    Probe root("root");
    root.setRect({0, 0, 200, 100});
    Probe glass("glass");
    glass.setRect({10, 10, 110, 60});
    glass.setFlag(VF_NO_HIT, true);
    Probe button("button");
    // In root coordinates the button covers x 15 to 35 and y 15 to 25. The point (20, 20) is (10,
    // 10) inside the glass and so falls on the button.
    button.setRect({5, 5, 25, 15}); // inside the glass
    glass.kids.push_back(&button);
    button.setParent(&glass);
    root.AddChild(&glass);

    struct Case
    {
        Point p;
        CVisualOb* expected;
    };
    const Case cases[] = {
        {{50, 40}, &root},                         // over the glass only
        {{20, 20}, &button},                       // the glass's child still hits
        {{199, 99}, &root},  {{200, 50}, nullptr}, // right edge excluded
        {{-1, 5}, nullptr},
    };
    for (const Case& c : cases)
    {
        // hit is an output passed by reference and is cleared for each point, so an earlier hit
        // cannot carry over.
        bool hit = false;
        EXPECT_EQ(root.HitTest(c.p.x, c.p.y, hit), c.expected) << c.p.x << "," << c.p.y;
        EXPECT_EQ(hit, c.expected != nullptr);
    }
}

TEST_F(VisualTree, CoordinatesThroughNestedNodesAndScrollOffsets)
{
    Probe root("root");
    root.setRect({0, 0, 400, 400});
    ScrolledProbe pane("pane");
    pane.setRect({100, 50, 300, 250});
    // A scroll offset is subtracted from the positions of the pane's children: content x 0 lies at
    // 100 - 30 = 70 in the root.
    pane.scroll = {30, 20};
    Probe inner("inner");
    inner.setRect({40, 30, 140, 130}); // in the pane's content coordinates
    Probe leaf("leaf");
    leaf.setRect({5, 6, 25, 26});
    root.AddChild(&pane);
    pane.AddChild(&inner);
    inner.AddChild(&leaf);

    // Screen = the root's own point (a parentless node adds nothing).
    EXPECT_EQ(leaf.mapToWindow(0, 0), (Point{100 - 30 + 40 + 5, 50 - 20 + 30 + 6}));
    // The leaf's origin is at (115, 66) in the root, so its point (3, 4) is at (118, 70).
    EXPECT_EQ(leaf.mapToWindow(3, 4), (Point{118, 70}));
    EXPECT_EQ(leaf.mapPointTo(&root, {1, 1}), (Point{116, 67}));
    // The way down undoes the way up exactly, scroll offset included.
    EXPECT_EQ(root.mapPointTo(&leaf, {116, 67}), (Point{1, 1}));
    // Only the steps between leaf and pane count, 40 + 5 and 30 + 6. The pane's own position and
    // scroll offset do not enter.
    EXPECT_EQ(leaf.mapPointTo(&pane, {0, 0}), (Point{45, 36})); // pane content coordinates

    bool hit = false;
    EXPECT_EQ(root.HitTest(116, 67, hit), &leaf);
    hit = false;
    // Just outside the leaf in the content: the inner node.
    EXPECT_EQ(root.HitTest(100 - 30 + 40 + 30, 50 - 20 + 30 + 6, hit), &inner);
}

// --- presses ---

TEST_F(VisualTree, DoubleClicksCountFromTheLastSinglePress)
{
    Probe root("root");
    Probe button("button");
    root.AddChild(&button);
    // {time, double click?}
    const std::pair<uint32_t, bool> presses[] = {
        {100000, false}, {100199, true},  // 199 ms after the single press
        {100349, false},                  // 349 ms after it: the double click did not move the time on
        {100499, true},  {100699, false}, // exactly 200 ms is no double click
        {100700, true},
    };
    // Intervals run from the last single press. After the one at 100349, 100499 is 150 ms later
    // and makes a double click, while 100699 is 350 ms later and is single again. That restarts
    // the count, so 100700 is a double click after 1 ms.
    for (const auto& [t, dbl] : presses)
    {
        platform::SetUiTimeForTest(t);
        const size_t singles = root.clicksFrom.size();
        const size_t doubles = button.doubleClicks.size();
        // The press is always given to the button, but a single press is recorded at the root,
        // which hears of it as the parent, and a double click at the button itself.
        button.OnLButtonDown(0, 3, 4);
        EXPECT_EQ(button.doubleClicks.size() - doubles, dbl ? 1u : 0u) << t;
        EXPECT_EQ(root.clicksFrom.size() - singles, dbl ? 0u : 1u) << t;
    }
    // The double click at 100700 left the stored time alone; it still names the single press
    // before it.
    EXPECT_EQ(CVisualOb::getLastClickTime(), 100699u);

    // Across the clock's wrap the interval still counts.
    platform::SetUiTimeForTest(0xFFFFFFF0u);
    button.OnLButtonDown(0, 0, 0);
    // Unsigned subtraction carries over the wrap: 0x20 - 0xFFFFFFF0 is 0x30, or 48 ms, well inside
    // the double-click time.
    platform::SetUiTimeForTest(0x20u);
    const size_t doubles = button.doubleClicks.size();
    button.OnLButtonDown(0, 0, 0);
    EXPECT_EQ(button.doubleClicks.size(), doubles + 1);
}

TEST_F(VisualTree, APressFocusesTheFirstFocusableNodeUpwards)
{
    Probe root("root");
    Probe group("group");
    Probe field("field");
    root.AddChild(&group);
    group.AddChild(&field);
    platform::SetUiTimeForTest(500000);
    field.OnLButtonDown(0, 1, 1);
    EXPECT_EQ(CVisualOb::getFocusObject(), &root); // nobody focusable: the top takes it

    group.setFlag(VF_FOCUSABLE, true);
    // Moved on far enough that this press counts as a new single one and not as a double click.
    platform::SetUiTimeForTest(600000);
    field.OnLButtonDown(0, 1, 1);
    EXPECT_EQ(CVisualOb::getFocusObject(), &group);

    field.setFlag(VF_FOCUSABLE, true);
    // The search begins at the node asked, so a focusable field takes the focus before its group.
    field.RequestFocus(0);
    EXPECT_EQ(CVisualOb::getFocusObject(), &field);
}

// --- keyboard focus ---

TEST_F(VisualTree, TabWalkWrapsBothWaysAndSkipsNegativeIndices)
{
    Probe root("root");
    Probe a("a"), b("b"), c("c"), d("d"), e("e");
    // By index the walk is b 0, a 2, e 3, c 5. The nodes are added in another order, so the walk
    // cannot be following the child list, and d with -1 is never a stop.
    const int32_t tabs[] = {2, 0, 5, -1, 3};
    Probe* nodes[] = {&a, &b, &c, &d, &e};
    for (int i = 0; i < 5; ++i)
    {
        nodes[i]->setTabIndex(tabs[i]);
        root.AddChild(nodes[i]);
    }
    struct Case
    {
        Probe* from;
        bool forward;
        Probe* to;
    };
    const Case cases[] = {
        {&b, true, &a},  {&a, true, &e},
        {&e, true, &c},  {&c, true, &b}, // highest wraps to the lowest, index 0
        {&b, false, &c},                 // index 0 backwards wraps to the highest
        {&c, false, &e}, {&a, false, &b},
        {&d, true, &b}, // from outside the order (-1) forward: the first above -1
    };
    for (const Case& t : cases)
    {
        // Each case sets its own starting focus, so the rows do not depend on one another.
        t.from->SetFocus();
        t.from->FocusNext(t.forward);
        EXPECT_EQ(CVisualOb::getFocusObject(), t.to) << t.from->name << (t.forward ? " fwd" : " back");
    }

    // Enter moves forward like Tab; other characters do nothing.
    a.SetFocus();
    a.HandleTabKey(13);
    EXPECT_EQ(CVisualOb::getFocusObject(), &e);
    e.HandleTabKey('x');
    EXPECT_EQ(CVisualOb::getFocusObject(), &e);
    e.OnChar(9, 1, 0); // Tab without Shift (no host window: Shift is up)
    EXPECT_EQ(CVisualOb::getFocusObject(), &c);
}

TEST_F(VisualTree, TabWalkClimbsIntoTheNextGroupInTheOrder)
{
    Probe root("root");
    CGroup first, second;
    // The groups carry tab indices of their own. When a walk runs out inside one group, the parent
    // uses them to choose the next.
    first.setTabIndex(0);
    second.setTabIndex(1);
    root.AddChild(&first);
    root.AddChild(&second);
    Probe a("a"), b("b"), x("x"), y("y");
    a.setTabIndex(0);
    b.setTabIndex(1);
    // x is added before y but has the higher index, so entering this group must pick y.
    x.setTabIndex(7);
    y.setTabIndex(4);
    first.AddItem(&a, 0, 0);
    first.AddItem(&b, 1, 0);
    second.AddItem(&x, 0, 0);
    second.AddItem(&y, 1, 0);

    // The walk starts from the node it is called on; b does not need to hold the focus.
    b.FocusNext(true); // past the last of the first group: the second group's lowest
    EXPECT_EQ(CVisualOb::getFocusObject(), &y);
    y.FocusNext(true);
    EXPECT_EQ(CVisualOb::getFocusObject(), &x);
    x.FocusNext(true); // past everything: wraps to the first group, its lowest child
    EXPECT_EQ(CVisualOb::getFocusObject(), &a);
    a.FocusNext(false); // backwards wrap: the last group (no Shift held: its lowest)
    EXPECT_EQ(CVisualOb::getFocusObject(), &y);
}

TEST_F(VisualTree, KeysGoToTheKeyGrabberUnlessItIsTheNodeItself)
{
    struct KeyProbe : Probe
    {
        void DoKeyDown(uint32_t key, uint32_t r, uint32_t f) override
        {
            keys.push_back(key);
            // The base class does the forwarding to the grabber, so the override has to call it
            // after recording the key.
            Probe::DoKeyDown(key, r, f);
        }
        std::vector<uint32_t> keys;
    };
    KeyProbe grabber, other;
    other.OnKeyDown(65, 1, 0); // no grab: nothing anywhere
    CVisualOb::setKeyGrabObject(&grabber);
    // The grabber gets the key in addition to the node it was sent to: 66 ends up in both lists.
    other.OnKeyDown(66, 1, 0);
    grabber.OnKeyDown(67, 1, 0); // its own keys are not passed to itself again
    EXPECT_EQ(other.keys, (std::vector<uint32_t>{65, 66}));
    EXPECT_EQ(grabber.keys, (std::vector<uint32_t>{66, 67}));
}

// --- drags and snapping ---

TEST_F(VisualTree, SnapToGridMovesTheCentreDownToTheGrid)
{
    struct Case
    {
        Rect start;
        int32_t dx, dy;
        Rect end;
        bool moved;
    };
    // Grid 8; the centre is (left + right) / 2.
    const Case cases[] = {
        {{0, 0, 10, 10}, 3, 0, {3, 0, 13, 10}, true},    // centre 5 + 3 = 8
        {{0, 0, 10, 10}, -7, 0, {-13, 0, -3, 10}, true}, // -2 snaps down to -8
        {{0, 3, 10, 13}, 0, -4, {-5, -8, 5, 2}, true},   // -1 to -8 (toward minus infinity)
        {{4, 8, 12, 16}, 3, 2, {4, 8, 12, 16}, false},   // snaps back onto itself
        {{4, 8, 12, 16}, 8, -16, {12, -8, 20, 0}, true},
    };
    // The grid belongs to the parent view, so each node has to be its child before it can snap.
    CMyView_base view(nullptr);
    CMyView_base::setGridFlag(true);
    ASSERT_EQ(view.getGridSize(), 8);
    for (const Case& c : cases)
    {
        Probe node;
        view.AddChild(&node);
        node.setRect(c.start);
        // The flag is static and a snap that ends where it began does not set it, so it is cleared
        // before each row.
        CVisualOb::setDragMoved(false);
        node.SnapToGrid(c.dx, c.dy);
        EXPECT_EQ(node.getRect(), c.end) << c.start.left << "," << c.start.top;
        EXPECT_EQ(CVisualOb::getDragMoved(), c.moved);
        view.RemoveChild(&node);
    }
    // The grid switch is static too and would stay on for later tests. With it off the grid size
    // is 1.
    CMyView_base::setGridFlag(false);
    EXPECT_EQ(view.getGridSize(), 1);
}

TEST_F(VisualTree, DraggingMovesTheSelectedMovableSiblingsAndMarksTheDocument)
{
    TopProbe top("top");
    Probe dragged("dragged"), follower("follower"), stay("stay"), unselected("unselected");
    // All four start on the same rectangle. stay is selected but lacks the flag for moving along,
    // and unselected has the flag but no selection; a follower needs both.
    for (Probe* p : {&dragged, &follower, &stay, &unselected})
    {
        top.AddChild(p);
        p->setRect({10, 10, 30, 30});
        p->setFlag(VF_MOVES_WITH_SELECTION, p != &stay);
        p->setSelected(p != &unselected);
    }
    dragged.SetCapture();
    ASSERT_EQ(CVisualOb::getCaptureObject(), &dragged);
    // The grab point is in the dragged node's own coordinates, and each move shifts by the mouse
    // position less this point. (9, 2) less (5, 5) gives 4 across and -3 down, so left 10 becomes
    // 14 and top 10 becomes 7.
    CVisualOb::setGrabPoint({5, 5});

    // A move without distance must not mark the document as modified, or a plain click on a node
    // would.
    dragged.OnMouseMove(0, 5, 5); // zero delta
    EXPECT_EQ(dragged.getRect(), (Rect{10, 10, 30, 30}));
    EXPECT_FALSE(top.doc.isModified());
    EXPECT_FALSE(CVisualOb::getDragMoved());

    stay.OnMouseMove(0, 20, 20); // not the capture object
    EXPECT_EQ(dragged.getRect(), (Rect{10, 10, 30, 30}));

    dragged.OnMouseMove(0, 9, 2);
    EXPECT_EQ(dragged.getRect(), (Rect{14, 7, 34, 27}));
    EXPECT_EQ(follower.getRect(), (Rect{14, 7, 34, 27}));
    EXPECT_EQ(stay.getRect(), (Rect{10, 10, 30, 30}));
    EXPECT_EQ(unselected.getRect(), (Rect{10, 10, 30, 30}));
    EXPECT_TRUE(top.doc.isModified());
    EXPECT_TRUE(CVisualOb::getDragMoved());

    dragged.OnLButtonUp(0, 9, 2);
    EXPECT_EQ(CVisualOb::getCaptureObject(), nullptr);
}

// --- lifetime ---

TEST_F(VisualTree, ADyingNodeLeavesNoProcessWidePointerBehind)
{
    // Reads the four static pointers afresh at each call, so one comparison covers them all.
    const auto pointers = [] {
        return std::vector<CVisualOb*>{CVisualOb::getFocusObject(), CVisualOb::getCaptureObject(),
                                       CVisualOb::getKeyGrabObject(), CVisualOb::getContextMenuTarget()};
    };
    Probe root("root");
    // Created with new because the root takes ownership and deletes it in DeleteOwnedChildren.
    auto* node = new Probe("node");
    root.AddOwnedChild(node);
    node->SetFocus();
    node->SetCapture();
    CVisualOb::setKeyGrabObject(node);
    CVisualOb::setContextMenuTarget(node);
    EXPECT_EQ(pointers(), std::vector<CVisualOb*>(4, node));
    root.DeleteOwnedChildren();
    EXPECT_EQ(pointers(), std::vector<CVisualOb*>(4, nullptr));
    EXPECT_TRUE(childNames(root).empty());

    // A pointer to another node is kept.
    Probe other("other");
    other.SetFocus();
    {
        // This node dies at the closing brace without a parent, so its own destructor has to clear
        // the pointer.
        Probe passing("passing");
        CVisualOb::setContextMenuTarget(&passing);
    }
    EXPECT_EQ(CVisualOb::getFocusObject(), &other);
    EXPECT_EQ(CVisualOb::getContextMenuTarget(), nullptr);
}

TEST_F(VisualTree, OwnedChildrenGoWithTheirParentAndBorrowedOnesStay)
{
    Probe root("root");
    bool ownedGone = false, innerGone = false, borrowedGone = false;
    // Each probe sets the bool it is given when it is destroyed, so a deletion can be seen without
    // touching the dead object.
    auto* owned = new Probe("owned");
    owned->destroyed = &ownedGone;
    auto* inner = new Probe("inner");
    inner->destroyed = &innerGone;
    owned->AddOwnedChild(inner);
    Probe borrowed("borrowed");
    borrowed.destroyed = &borrowedGone;
    root.AddOwnedChild(owned);
    // borrowed is a local object. AddChild only links it, and deleting it along with the owned
    // ones would free memory that was never allocated with new.
    root.AddChild(&borrowed);
    root.Open();
    EXPECT_TRUE(inner->isOpen());
    root.DeleteOwnedChildren();
    EXPECT_TRUE(ownedGone);
    EXPECT_TRUE(innerGone);
    EXPECT_FALSE(borrowedGone);
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"borrowed"}));
    // Its destructor runs at the end of the test and no longer has a flag to set.
    borrowed.destroyed = nullptr;
}

TEST_F(VisualTree, ItsDocumentObjectGoingAwayRemovesTheNode)
{
    Probe root("root");
    auto* module = new CDocOb();
    // This node must come from new, since the end of its object makes it delete itself. After that
    // the pointer is dead, and only the flag and the root are looked at.
    auto* node = new Probe("node", module);
    bool gone = false;
    node->destroyed = &gone;
    // The attachment is what lets the node hear that the module is going.
    static_cast<Notifier*>(module)->Attach(node);
    root.AddChild(node);
    node->SetFocus();
    delete module;
    EXPECT_TRUE(gone);
    EXPECT_TRUE(childNames(root).empty());
    EXPECT_EQ(CVisualOb::getFocusObject(), nullptr);

    // Without a parent the node stays but forgets the object.
    auto* module2 = new CDocOb();
    // With no parent to be removed from, the node is not deleted, which is why it can be a local
    // here.
    Probe lone("lone", module2);
    static_cast<Notifier*>(module2)->Attach(&lone);
    delete module2;
    EXPECT_EQ(lone.getDocObject(), nullptr);
    EXPECT_EQ(lone.getParameterHandle(), -1);
}

TEST_F(VisualTree, SelectionFollowsTheDocumentAndGoesBackToIt)
{
    CDocOb module;
    Probe node("node", &module);
    static_cast<Notifier*>(&module)->Attach(&node);
    node.setSelected(true);
    EXPECT_TRUE(module.isSelected());
    module.setSelected(false, false);
    EXPECT_FALSE(node.isSelected());
    // The pointer argument carries the new state as a number and not an address; 1 means selected.
    node.OnNotify(&module, NOTIFY_SELECTION, reinterpret_cast<void*>(1));
    EXPECT_TRUE(node.isSelected());
}

// --- sizes ---

TEST_F(VisualTree, ClampSizeLetsTheMaximumWin)
{
    struct Case
    {
        int32_t w, h, maxW, maxH, minW, minH;
        Size out;
    };
    // The results are those of raising to the minimum first and cutting to the maximum last: 5 by
    // 5 grows to 10 by 10 and is then cut to 3 by 4.
    const Case cases[] = {
        {50, 50, 100, 100, 10, 10, {50, 50}},
        {150, 5, 100, 100, 10, 10, {100, 10}},
        {5, 500, 100, 100, 10, 10, {10, 100}},
        {5, 5, 3, 4, 10, 10, {3, 4}}, // maximum below minimum: the maximum
        {50, 50, 3, 4, 10, 10, {3, 4}},
        {-20, -20, 100, 100, 0, 0, {0, 0}},
    };
    for (const Case& c : cases)
    {
        Probe p;
        EXPECT_EQ(p.clampSize(c.w, c.h, c.maxW, c.maxH, c.minW, c.minH), c.out);
        // The result is also kept in the node, not just returned.
        EXPECT_EQ(p.getStoredSize(), c.out);
    }
}

TEST_F(VisualTree, ChildrenExtentOriginAndFollowingAChild)
{
    Probe root("root");
    Probe a("a"), b("b");
    root.AddChild(&a);
    root.AddChild(&b);
    a.setRect({20, 30, 50, 40});
    b.setRect({40, 25, 90, 35});
    // The extent runs from 0 to the farthest right and bottom edges, here 90 from b and 40 from a;
    // the gap before the first child is included.
    EXPECT_EQ(root.getChildrenExtent(), (Size{90, 40}));
    // Called for its side effect: it moves the children so that the smallest left, 20, and the
    // smallest top, 25, become 0.
    root.getChildrenOrigin();
    EXPECT_EQ(a.getRect(), (Rect{0, 5, 30, 15}));
    EXPECT_EQ(b.getRect(), (Rect{20, 0, 70, 10}));

    Probe far("far");
    Probe holder("holder");
    holder.AddChild(&far);
    // No child lies below the starting value, so 999 is subtracted in both directions: 1500
    // becomes 501 and 2000 becomes 1001.
    far.setRect({1500, 2000, 1510, 2010}); // both minima start at 999
    holder.getChildrenOrigin();
    EXPECT_EQ(far.getRect(), (Rect{501, 1001, 511, 1011}));

    Probe follower("follower");
    follower.setFlag(VF_SIZE_FOLLOWS_CHILDREN, true);
    follower.setRect({7, 8, 9, 9});
    Probe kid("kid");
    follower.AddChild(&kid);
    // Setting the child's rectangle resizes the parent at once. It takes the child's size of 40 by
    // 20, without the offset of 3, and keeps its own top left corner at (7, 8).
    kid.setRect({3, 3, 43, 23});
    EXPECT_EQ(follower.getRect(), (Rect{7, 8, 47, 28}));
}

TEST_F(VisualTree, ScrollIntoViewKeepsEightPixelsReachable)
{
    Probe view("view");
    view.setRect({0, 0, 100, 80});
    Probe kid("kid");
    view.AddChild(&kid);
    struct Case
    {
        Rect start, end;
    };
    // In a view of 100 by 80 a child's left may be at most 92 and its top at most 72, and its
    // right edge at least 8. A child already within these limits is not moved.
    const Case cases[] = {
        {{10, 10, 30, 30}, {10, 10, 30, 30}},
        {{-50, 10, -20, 30}, {-22, 10, 8, 30}},   // right edge brought to 8
        {{120, 90, 140, 100}, {92, 72, 112, 82}}, // left to 92, top to 72
    };
    for (const Case& c : cases)
    {
        kid.setRect(c.start);
        // The child itself is moved and keeps its size; the view has no scroll offset that
        // changes.
        view.ScrollIntoView(&kid);
        EXPECT_EQ(kid.getRect(), c.end);
    }
}

TEST_F(VisualTree, MenuCommandsClimbToTheFirstNodeWithAnObject)
{
    struct CommandDoc : CDocOb
    {
        void OnCommand(int32_t view, int32_t command, int32_t x, int32_t y) override
        {
            got.push_back({view, command, x, y});
        }
        std::vector<std::array<int32_t, 4>> got;
    };
    CommandDoc module;
    TopProbe top("top");
    Probe frame("frame", &module);
    Probe knob("knob");
    top.AddChild(&frame);
    frame.AddChild(&knob);
    // knob has no object, so the command climbs to frame and reaches its module. The position (3,
    // 3) is not passed on; the module gets -1 for both.
    knob.OnContextMenuCommand(41304, 3, 3);
    ASSERT_EQ(module.got.size(), 1u);
    EXPECT_EQ(module.got[0], (std::array<int32_t, 4>{128, 41304, -1, -1}));
    // This command goes past frame although frame has an object, so the module's count stays at
    // one.
    frame.OnContextMenuCommand(35300, 0, 0); // node commands always climb
    EXPECT_EQ(module.got.size(), 1u);
}

} // namespace
} // namespace qx::test
