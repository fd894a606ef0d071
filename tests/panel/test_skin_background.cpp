// The panel's "background" from its container's skin: tiled when its
// description says "tiled t...", else once at the top-left with the window
// colour beside and below it; plain black without one; a panel scrolled
// left of or above 0 still covered; frame sizes of 0 draw no image;
// NOTIFY_REFRESH loads it again.
#include <gtest/gtest.h>

#include <memory>

#include "panel/skin_test_files.h"
#include "support/temp_folder.h"
#include "panel/tree_probes.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/panel/container_panel.h"
#include "qx_vst/panel/skin.h"
#include "qx_vst/panel/views.h"

using namespace qx;
using namespace qx::test;

namespace {

// 8 x 6 pixels, each its own colour; pixel (7, 5) is half transparent.
uint32_t Pattern(int32_t x, int32_t y) { return platform::Rgb(20 * x + 5, 30 * y + 7, 99); }

// Pixels are pushed row by row, x running fastest. The largest channel values are 20 * 7 + 5 = 145
// and 30 * 5 + 7 = 157, so each fits its byte and no two pixels share a colour.
std::vector<uint8_t> PatternPng()
{
    std::vector<uint32_t> argb;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            argb.push_back(Pattern(x, y) | (x == 7 && y == 5 ? 0x80000000u : 0xFF000000u));
    return EncodeArgbPng(8, 6, argb);
}

uint32_t Expected(int32_t x, int32_t y)
{
    return (x == 7 && y == 5) ? 0u : Pattern(x, y); // partly transparent shows black
}

class Background : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetVisualState();
        SkinList::instance().Clear();
        SkinList::instance().setSkinsFolder(skins.wstr());
    }
    // The view goes first because it was given a plain pointer to the container. The skin list is
    // one object for the whole process, so it is emptied here to keep a test's skins from the next
    // one.
    void TearDown() override
    {
        if (view)
        {
            view->Close();
            view.reset();
        }
        container.reset();
        SkinList::instance().Clear();
        SkinList::instance().setSkinsFolder(L"");
        resetVisualState();
    }
    // The editor's tree of a container using skin `skinName`, open off-screen.
    CMyView* open(const std::wstring& skinName, int32_t w = 40, int32_t h = 30)
    {
        // A test writes its skin files before calling this, since the images are loaded while the
        // tree is built and opened.
        SkinList::instance().AddSkin(std::make_unique<SkinInfo>(&SkinList::instance(), skinName));
        container = std::make_unique<CContainer>();
        container->setSkinName(skinName);
        view = std::make_unique<CQuillexViewVST>();
        view->setDocObject(container.get());
        BuildContainerPanel(*container, *view);
        view->setRect({0, 0, w, h});
        view->setOffscreen(true);
        // EXPECT and not ASSERT, because gtest's fatal checks can only be used in functions
        // returning void.
        EXPECT_TRUE(view->OpenWindow());
        // Handles the pending first paint, so that the pixels can be read as soon as this returns.
        view->getWindowHost()->Pump();
        return findPanel();
    }
    CMyView* findPanel()
    {
        // Goes down through the first child of each level and never looks at siblings. Ends at the
        // first CMyView, or with null when a node has no children. The iterators are owned here
        // and must be set to First before IsDone is asked.
        CVisualOb* n = view->getPanelRoot();
        while (n && !dynamic_cast<CMyView*>(n))
        {
            std::unique_ptr<it_visual_ob> it(n->createChildIterator());
            it->First();
            n = it->IsDone() ? nullptr : it->CurrentItem();
        }
        return dynamic_cast<CMyView*>(n);
    }
    // Unlike a masked read this returns all 32 bits, so the expected values need a top byte of 0
    // as well.
    uint32_t at(int32_t x, int32_t y) { return view->getWindowHost()->surface().row(y)[x]; }
    void repaint()
    {
        view->InvalidateRect(nullptr);
        view->getWindowHost()->Pump();
    }

    TempFolder skins;
    std::unique_ptr<CContainer> container;
    std::unique_ptr<CQuillexViewVST> view;
};

} // namespace

// 40 x 30 holds exactly 5 x 5 copies of the 8 x 6 image. The fatal check in the loop stops at the
// first wrong pixel instead of reporting up to 1200.
TEST_F(Background, ATiledImageRepeatsOverTheWholePanel)
{
    skins.write("metal/background.png", PatternPng());
    skins.writeText("metal/background.txt", "tiled true\n");
    CMyView* panel = open(L"metal");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->getBackground(), nullptr);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            ASSERT_EQ(at(x, y), Expected(x % 8, y % 6)) << x << "," << y;
}

TEST_F(Background, AnImageWithoutDescriptionIsDrawnOnceOnTheWindowColour)
{
    skins.write("metal/background.png", PatternPng());
    open(L"metal");
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
        {
            // Expected also covers the half transparent pixel (7, 5), which comes out black here
            // too and not in the window colour.
            const uint32_t want = (x < 8 && y < 6) ? Expected(x, y) : platform::kWindowColour;
            ASSERT_EQ(at(x, y), want) << x << "," << y;
        }
}

// "bare" has an image, but not under the name of the background. "zero" has the right file, but a
// frame width of 0 leaves nothing to repeat. An image drawn at (0, 0) would give the colour (5, 7,
// 99) there, so black tells them apart.
TEST_F(Background, ASkinWithoutBackgroundOrWithAZeroFrameIsBlack)
{
    skins.write("bare/other.png", PatternPng());
    skins.write("zero/background.png", PatternPng());
    skins.writeText("zero/background.txt", "tiled t\nframe_size 0 6\n");
    for (const wchar_t* name : {L"bare", L"zero"})
    {
        CMyView* panel = open(name);
        for (int32_t y : {0, 10, 29})
            for (int32_t x : {0, 20, 39})
                EXPECT_EQ(at(x, y), 0u) << x << "," << y;
        (void)panel;
        // The view must be gone before the next `open` replaces the container it points to.
        view->Close();
        view.reset();
        SkinList::instance().Clear();
    }
}

TEST_F(Background, APanelScrolledLeftOfAndAboveZeroIsStillCovered)
{
    skins.write("metal/background.png", PatternPng());
    skins.writeText("metal/background.txt", "tiled t\n");
    CMyView* panel = open(L"metal");
    // The panel painted with its origin moved so that its clip box starts at (-5, -3).
    platform::ImageSurface surface(20, 12);
    // A filler colour that is neither black nor in the pattern, so any pixel the panel leaves
    // unpainted fails the check.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
            surface.pixels().row(y)[x] = 0x123456;
    platform::DeviceContext dc(surface.pixels());
    dc.setViewportOrg({5, 3});
    panel->paint(dc);
    // The remainder of a negative number is negative in C++, hence the added 8 and 6. Surface
    // pixel (0, 0) is panel point (-5, -3) and shows image pixel (3, 3): (-5 + 8) % 8 = 3 and (-3
    // + 6) % 6 = 3.
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 20; ++x)
            ASSERT_EQ(surface.pixels().row(y)[x], Expected(((x - 5) % 8 + 8) % 8, ((y - 3) % 6 + 6) % 6))
                << x << "," << y;
}

TEST_F(Background, Code20LoadsTheBackgroundAgain)
{
    skins.write("metal/background.png", PatternPng());
    skins.writeText("metal/background.txt", "tiled t\n");
    CMyView* panel = open(L"metal");
    ASSERT_NE(panel->getBackground(), nullptr);
    CAnimBitmap* first = panel->getBackground();
    EXPECT_EQ(first->getRefCount(), 2); // the cache's and the panel's
    // The container moves to a skin without a background: refreshed, black.
    SkinList::instance().AddSkin(std::make_unique<SkinInfo>(&SkinList::instance(), L"plain"));
    container->setSkinName(L"plain");
    panel->OnNotify(nullptr, NOTIFY_REFRESH, nullptr);
    EXPECT_EQ(panel->getBackground(), nullptr);
    // The panel gave up its reference while the cache kept its own, which is also why `first` may
    // still be read here.
    EXPECT_EQ(first->getRefCount(), 1);
    repaint();
    // The old image would show the colour (65, 97, 99) at this point.
    EXPECT_EQ(at(3, 3), 0u);
}
