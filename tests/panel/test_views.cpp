// The views on the off-screen host: the plug-in's view with a scrolling
// window under it (bar ranges, pages, arrows and wheels one short of the
// bar's limit, keys and the space bar, a drag ended by losing the focus),
// and a container's panel as the editor builds it (its nodes, the plain
// background, the scroll position kept in the container).
#include <gtest/gtest.h>

#include <memory>

#include "panel/tree_probes.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/panel/container_panel.h"
#include "qx_vst/panel/patch_automation_decorator.h"
#include "qx_vst/panel/views.h"
#include "qx_vst/platform/window/window.h"

using namespace qx;
using namespace qx::test;
using platform::Window;

namespace {

// Content of the scroll window: one 600 x 400 block.
class Content : public Probe
{
public:
    Content() : Probe("content")
    {
        block = new Probe("block");
        block->preferred = {600, 400};
        block->fill = true;
        block->colour = platform::Rgb(10, 200, 30);
        block->setRect({0, 0, 600, 400});
        block->setFlag(VF_OWNED | VF_FOCUSABLE, true);
        AddChild(block);
        kids.push_back(block);
        preferred = {600, 400};
    }
    ~Content() override { DeleteOwnedChildren(); }
    void AddChild(CVisualOb* c) override { c->setParent(this); }
    void OnNotify(Notifier* n, int code, void* data) override
    {
        if (code == NOTIFY_SCROLL)
            stored = *static_cast<Point*>(data);
        Probe::OnNotify(n, code, data);
    }
    Probe* block = nullptr;
    Point stored{-1, -1};
};

// A block that records its presses, releases and characters.
class Presser : public Probe
{
public:
    using Probe::Probe;
    bool wantsMouseClicks() override { return true; }
    void DoLButtonDown(uint32_t, int32_t x, int32_t y) override
    {
        downs.push_back({x, y});
        SetCapture();
    }
    void DoLButtonUp(uint32_t, int32_t x, int32_t y) override
    {
        ups.push_back({x, y});
        if (getCaptureObject() == this)
            ReleaseCapture();
    }
    void DoChar(uint32_t ch, uint32_t, uint32_t) override { chars.push_back(ch); }
    std::vector<Point> downs, ups;
    std::vector<uint32_t> chars;
};

class ScrollView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetVisualState();
        scroll = new ScrollDecorator();
        content = new Content();
        scroll->setContentSizeMode(3);
        scroll->setContent(content);
        view.AddOwnedChild(scroll);
        view.setRect({0, 0, 200, 150});
        view.setOffscreen(true);
        ASSERT_TRUE(view.OpenWindow());
        host = view.getWindowHost();
        host->Pump();
    }
    void TearDown() override { resetVisualState(); }
    int32_t pos(int bar)
    {
        return bar == platform::SB_HORZ ? scroll->getScrollPos().x : scroll->getScrollPos().y;
    }
    void wheel(bool down)
    {
        host->InjectButton(down ? 5 : 4, true, {50, 50}, 0);
        host->InjectButton(down ? 5 : 4, false, {50, 50}, 0);
        host->Pump();
    }

    CQuillexViewVST view;
    ScrollDecorator* scroll = nullptr;
    Content* content = nullptr;
    platform::WindowHost* host = nullptr;
};

} // namespace

TEST_F(ScrollView, BarsRangesPagesAndTheWheelStoppingOneShort)
{
    // 600 x 400 in a 200 x 150 window: both bars, client 184 x 134.
    ASSERT_TRUE(scroll->isBarUsable(platform::SB_VERT));
    ASSERT_TRUE(scroll->isBarUsable(platform::SB_HORZ));
    EXPECT_EQ(scroll->getScrollClientRect(), (Rect{0, 0, 184, 134}));
    const platform::ScrollInfo v = static_cast<Window&>(*scroll).GetScrollInfo(platform::SB_VERT);
    EXPECT_EQ(v.max, 266 + 266 / 4); // ey = 400 - 134
    EXPECT_EQ(v.page, 266 / 4);
    const int32_t limit = static_cast<Window&>(*scroll).GetScrollLimit(platform::SB_VERT);
    EXPECT_EQ(limit, v.max - v.page + 1);

    struct Step
    {
        int32_t code;
        int32_t expect;
    };
    // Page down moves by the page less one; line steps are 10; the arrows
    // reach the limit, never past it; page up from 10 stops at 0.
    const Step steps[] = {
        {platform::SB_PAGEDOWN, v.page - 1}, {platform::SB_LINEDOWN, v.page - 1 + 10},
        {platform::SB_LINEUP, v.page - 1},   {platform::SB_THUMBTRACK, 1000},
        {platform::SB_LINEUP, limit - 10},   {platform::SB_PAGEUP, limit - 10 - (v.page - 1)},
        {platform::SB_THUMBTRACK, -50}};
    for (const Step& s : steps)
    {
        scroll->OnScroll(platform::SB_VERT, s.code,
                         s.code == platform::SB_THUMBTRACK ? (s.expect == 1000 ? 5000 : -50) : 0);
        const int32_t want = s.expect == 1000 ? limit : s.expect == -50 ? 0 : s.expect;
        EXPECT_EQ(pos(platform::SB_VERT), want) << "code " << s.code;
    }

    // The wheel, 120 per notch: it stops one short of the limit.
    for (int i = 0; i < 10; ++i)
        wheel(true);
    EXPECT_EQ(pos(platform::SB_VERT), limit - 1);
    // The bar's own down arrow, clicked through the host, reaches the limit.
    host->InjectButton(1, true, {192, 126}, 0);
    host->InjectButton(1, false, {192, 126}, 0);
    host->Pump();
    EXPECT_EQ(pos(platform::SB_VERT), limit);
    // The content heard each position; it paints shifted by it.
    EXPECT_EQ(content->stored, (Point{0, limit}));
    wheel(false);
    EXPECT_EQ(pos(platform::SB_VERT), limit - 120);
}

TEST_F(ScrollView, AFittingContentUsesNoBarAndScrollMessagesAreIgnored)
{
    content->block->preferred = {100, 80};
    content->block->setRect({0, 0, 100, 80});
    scroll->getPreferredSize(200, 150);
    scroll->setRect({0, 0, 200, 150});
    EXPECT_FALSE(scroll->isBarUsable(platform::SB_VERT));
    EXPECT_FALSE(scroll->isBarUsable(platform::SB_HORZ));
    scroll->OnScroll(platform::SB_VERT, platform::SB_LINEDOWN, 0);
    wheel(true);
    EXPECT_EQ(scroll->getScrollPos(), (Point{0, 0}));
}

TEST(ScrollViewKeys, TheSpaceBarStopsAtTheScrollWindowButNotAtThePluginsView)
{
    resetVisualState();
    CQuillexViewVST view;
    auto* presser = new Presser("presser");
    presser->preferred = {60, 40};
    presser->setFlag(VF_FOCUSABLE, true);
    presser->setRect({0, 0, 60, 40});
    view.AddOwnedChild(presser);
    view.setRect({0, 0, 200, 150});
    view.setOffscreen(true);
    ASSERT_TRUE(view.OpenWindow());
    platform::WindowHost* host = view.getWindowHost();
    presser->SetFocus();
    host->InjectKey(true, platform::VK_SPACE, u' ', 0);
    host->InjectKey(false, platform::VK_SPACE, 0, 0);
    host->InjectKey(true, 'A', u'a', 0);
    host->InjectKey(false, 'A', 0, 0);
    host->Pump();
    EXPECT_EQ(presser->chars, (std::vector<uint32_t>{32, 'a'}));
    view.Close();
    resetVisualState();
}

TEST_F(ScrollView, SpaceInTheScrollWindowAndADragEndedByLosingTheFocus)
{
    // A presser in place of the block, at (30, 20) of the content.
    auto* presser = new Presser("presser");
    presser->preferred = {60, 40};
    presser->setFlag(VF_FOCUSABLE | VF_OWNED, true);
    presser->setRect({30, 20, 90, 60});
    presser->setParent(content);
    content->kids.push_front(presser);
    presser->Open();
    presser->SetFocus();
    static_cast<Window&>(*scroll).SetFocus();
    host->InjectKey(true, platform::VK_SPACE, u' ', 0);
    host->InjectKey(false, platform::VK_SPACE, 0, 0);
    host->InjectKey(true, 'B', u'b', 0);
    host->InjectKey(false, 'B', 0, 0);
    host->Pump();
    EXPECT_EQ(presser->chars, (std::vector<uint32_t>{'b'}));

    // Scrolled by 10 down, a press at window (40, 25) is (10, 15) in the presser.
    scroll->OnScroll(platform::SB_VERT, platform::SB_LINEDOWN, 0);
    host->InjectButton(1, true, {40, 25}, 0);
    host->Pump();
    ASSERT_EQ(presser->downs.size(), 1u);
    EXPECT_EQ(presser->downs[0], (Point{10, 15}));
    ASSERT_EQ(CVisualOb::getCaptureObject(), presser);
    host->InjectFocusLost();
    host->Pump();
    ASSERT_EQ(presser->ups.size(), 1u);
    EXPECT_EQ(presser->ups[0], (Point{0, 0}));
    EXPECT_EQ(CVisualOb::getCaptureObject(), nullptr);
}

TEST(ContainerPanel, TheEditorsTreeAndItsPlainBlackBackground)
{
    resetVisualState();
    auto container = std::make_unique<CContainer>();
    CQuillexViewVST view;
    view.setDocObject(container.get());
    BuildContainerPanel(*container, view);
    // view -> automation node -> group -> panel view, no scroll window.
    auto* automation = dynamic_cast<PatchAutomationDecorator_ui*>(view.getPanelRoot());
    ASSERT_NE(automation, nullptr);
    EXPECT_EQ(automation->getPatchAutomator(), automation);
    auto* group = dynamic_cast<CGroup*>(automation->getChild());
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->getFlags() & VF_SIZE_FOLLOWS_CHILDREN);
    std::unique_ptr<it_visual_ob> it(group->createChildIterator());
    it->First();
    auto* panel = dynamic_cast<CMyView*>(it->CurrentItem());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getContainer(), container.get());

    view.setRect({0, 0, 120, 90});
    view.setOffscreen(true);
    ASSERT_TRUE(view.OpenWindow());
    view.getWindowHost()->Pump();
    EXPECT_EQ(panel->getRect(), (Rect{0, 0, 120, 90}));
    const platform::PixelSurface& s = view.getWindowHost()->surface();
    for (int32_t y : {0, 45, 89})
        for (int32_t x : {0, 60, 119})
            EXPECT_EQ(s.row(y)[x], 0u) << x << "," << y;
    view.Close();
    view.DeleteOwnedChildren();
    EXPECT_EQ(view.getPanelRoot(), nullptr);
}

TEST(ContainerPanel, OtherTopViewsGetAScrollWindowThatKeepsItsPositionInTheContainer)
{
    resetVisualState();
    auto container = std::make_unique<CContainer>();
    container->setScrollPos(kViewPanel, 0, 0);
    CQuillexViewVST view;
    view.setFlag(VF_NO_SCROLL_WINDOW, false);
    BuildContainerPanel(*container, view);
    auto* automation = static_cast<PatchAutomationDecorator_ui*>(view.getPanelRoot());
    std::unique_ptr<it_visual_ob> it(automation->getChild()->createChildIterator());
    it->First();
    auto* scroll = dynamic_cast<ScrollDecorator*>(it->CurrentItem());
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->getTabIndex(), 1);
    auto* panel = dynamic_cast<CMyView*>(scroll->getContent());
    ASSERT_NE(panel, nullptr);
    // The scrolled size is the panel's visuals' extent.
    auto* visual = new Probe("visual");
    visual->preferred = {500, 400};
    visual->setRect({0, 0, 500, 400});
    panel->AddOwnedChild(visual);
    view.setRect({0, 0, 100, 80});
    view.setOffscreen(true);
    ASSERT_TRUE(view.OpenWindow());
    // Both bars; every scroll is stored in the container for the panel's kind.
    scroll->OnScroll(platform::SB_HORZ, platform::SB_LINEDOWN, 0);
    scroll->OnScroll(platform::SB_VERT, platform::SB_LINEDOWN, 0);
    scroll->OnScroll(platform::SB_VERT, platform::SB_LINEDOWN, 0);
    EXPECT_EQ(container->getScrollPos(kViewPanel), (DocPoint{10, 20}));
    view.Close();
}
