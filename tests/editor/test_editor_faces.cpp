// An effect whose project holds modules with a test face on the panel: each
// face records what reaches it. Driven through the effect's dispatcher as a
// host drives it, with the editor in a real X11 window and input through
// XTest: clicks and drags (past the window's edge too), Tab and Shift+Tab,
// the right-click menu's entry, close during a drag, close and reopen. The
// same panel painted off-screen matches its reference image and the window
// reads back equal to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/paint_object.h"
#include "qx_vst/platform/window/window.h"
#include "qx_vst/platform/menu/popup_menu.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/timer/ui_clock.h"
#include "shell/shell_rig.h"
#include "support/image_compare.h"
#include "support/project_builder.h"
#include "tools/qx_editor_core.h"
// Xlib's macros last: they clash with names of the engine.
#include "editor/editor_rig.h"

using namespace qx;
using namespace qx::host;
using namespace qx::test;

namespace {

constexpr int32_t kFaceWidth = 100, kFaceHeight = 60;

// What a face saw, in its own coordinates.
struct Seen
{
    std::vector<std::string> events;
    bool has(const std::string& prefix) const
    {
        return std::any_of(events.begin(), events.end(),
                           [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }
    std::string last(const std::string& prefix) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->rfind(prefix, 0) == 0)
                return *it;
        return {};
    }
};

class Face;
std::vector<Face*> faces; // the faces that exist, in the order made
std::map<int, Seen> seen; // by face number, kept across panels

class Face : public CPaintObject
{
public:
    Face(CDocOb* doc, int number) : CPaintObject(doc), number_(number)
    {
        setFlag(VF_FOCUSABLE, true);
        setTabIndex(number);
        faces.push_back(this);
    }
    ~Face() override { faces.erase(std::find(faces.begin(), faces.end(), this)); }

    Size getPreferredSize(int32_t, int32_t) override
    {
        storedSize_ = {kFaceWidth, kFaceHeight};
        return storedSize_;
    }
    void paint(platform::DeviceContext& dc) override
    {
        const Rect r = getClientRect();
        const bool focused = getFocusObject() == this;
        dc.fillRect(r, focused ? platform::Rgb(40, 160, 60) : platform::Rgb(90, 90, 110));
        dc.frameRect(r, platform::Rgb(230, 230, 230));
        dc.drawText(L"Face " + std::to_wstring(number_), r.inflate(-6, -6), platform::FontRequest{},
                    platform::Rgb(255, 255, 255));
    }
    void DoLButtonDown(uint32_t flags, int32_t x, int32_t y) override
    {
        log("down " + pt(x, y));
        setGrabPoint({x, y});
        SetCapture();
        CPaintObject::DoLButtonDown(flags, x, y);
    }
    void DoMouseMove(uint32_t, int32_t x, int32_t y) override
    {
        if (getCaptureObject() == this)
            log("move " + pt(x, y));
    }
    void DoLButtonUp(uint32_t, int32_t x, int32_t y) override
    {
        log("up " + pt(x, y));
        if (getCaptureObject() == this)
            ReleaseCapture();
    }
    void DoChar(uint32_t ch, uint32_t repeat, uint32_t flags) override
    {
        log("char " + std::to_string(ch));
        CPaintObject::DoChar(ch, repeat, flags);
    }
    void SetFocus() override
    {
        CPaintObject::SetFocus();
        log("focus");
        Invalidate();
    }
    void OnKillFocus() override
    {
        CPaintObject::OnKillFocus();
        Invalidate();
    }
    void AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y) override
    {
        builder.AddVisualItem(this, 7, L"Record", 10, 0);
        CPaintObject::AddContextMenuItems(builder, x, y);
    }
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override
    {
        log("menu " + std::to_string(id) + " " + pt(x, y));
    }

private:
    static std::string pt(int32_t x, int32_t y) { return std::to_string(x) + "," + std::to_string(y); }
    void log(const std::string& e) { seen[number_].events.push_back(e); }
    int number_;
};

// The document side: a module whose panel face is a Face at a place of its own.
class CTestFace : public CUG
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CTestFace(); }
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void AddPanelVisuals(CVisualOb* view, std::map<int32_t, HasGuiPins*>&) override
    {
        const int n = static_cast<int>(faces.size());
        auto* f = new Face(this, n);
        f->setRect({20 + 130 * n, 20, 20 + 130 * n + kFaceWidth, 20 + kFaceHeight});
        view->AddOwnedChild(f);
    }
};
const ArchiveClass CTestFace::kArchiveClass("CTestFace", 1, &CTestFace::CreateObject);

std::vector<uint8_t> FacesProject(int count)
{
    ProjectBuilder p;
    for (int i = 0; i < count; ++i)
        p.add(L"1 KHz Tone", {{DR_OUT, DT_FSAMPLE, L""}}, 0, "CTestFace");
    ProjectFileHeader header;
    header.panelWidth = 400;
    header.panelHeight = 300;
    return WriteProjectFile(header, p);
}

class FacesEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seen.clear();
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
        plugin = std::make_unique<ProjectPlugin>(FacesProject(2));
        ASSERT_FALSE(plugin->failed);
        std::string error;
        ASSERT_TRUE(host.open(plugin->effect, XvfbDisplay(), error)) << error;
        ASSERT_EQ(faces.size(), 2u);
    }
    void TearDown() override
    {
        host.close();
        plugin.reset();
    }
    bool idleUntil(const std::function<bool()>& done) { return IdleUntil(plugin->effect, done); }

    TestDisplay x;
    std::unique_ptr<ProjectPlugin> plugin;
    X11EditorWindow host;
};

} // namespace

TEST_F(FacesEditor, AClickAndADragPastTheEdgeReachTheFaceThatHoldsTheCapture)
{
    x.move(50, 45);
    x.button(1, true);
    ASSERT_TRUE(idleUntil([] { return seen[0].has("down"); }));
    EXPECT_EQ(seen[0].last("down"), "down 30,25");
    x.move(120, 100);
    x.move(470, 330); // the window is 400 x 300
    ASSERT_TRUE(idleUntil([] { return seen[0].last("move") == "move 450,310"; })) << seen[0].last("move");
    x.button(1, false);
    ASSERT_TRUE(idleUntil([] { return seen[0].has("up"); }));
    EXPECT_EQ(seen[0].last("up"), "up 450,310");
    EXPECT_TRUE(seen[1].events.empty());
    EXPECT_EQ(CVisualOb::getCaptureObject(), nullptr);
}

TEST_F(FacesEditor, TabMovesTheFocusForwardAndShiftTabBack)
{
    x.click(60, 50);
    ASSERT_TRUE(idleUntil([] { return CVisualOb::getFocusObject() == faces[0]; }));
    x.tap(XK_Tab);
    ASSERT_TRUE(idleUntil([] { return CVisualOb::getFocusObject() == faces[1]; }));
    EXPECT_EQ(seen[1].last("char"), "") << "Tab is the focus walk's";
    EXPECT_EQ(seen[0].last("char"), "char 9");
    x.key(XK_Shift_L, true);
    x.tap(XK_Tab);
    x.key(XK_Shift_L, false);
    ASSERT_TRUE(idleUntil([] { return CVisualOb::getFocusObject() == faces[0]; }));
    // The focused face paints itself green.
    PanelImage image;
    ASSERT_TRUE(idleUntil(
        [&] { return host.capture(image) && image.pixels[30 * 400 + 60] == platform::Rgb(40, 160, 60); }));
}

TEST_F(FacesEditor, TheRightClickMenusEntryReachesItsFaceWithTheMenuPoint)
{
    x.click(200, 40, 3); // over the second face, at (50, 20) in it
    PanelImage image;
    ASSERT_TRUE(idleUntil([&] { return qx::platform::isPopupMenuOpen(faces[1]->getHostWnd()->getHost()); }));
    x.click(210, 50);
    ASSERT_TRUE(idleUntil([] { return seen[1].has("menu"); }));
    EXPECT_EQ(seen[1].last("menu"), "menu 41308 50,20");
    EXPECT_TRUE(seen[0].events.empty());
    // The right click gave the face the focus, as a left click would.
    EXPECT_EQ(CVisualOb::getFocusObject(), faces[1]);
}

TEST_F(FacesEditor, ClosingDuringADragAndReopeningBuildsAFreshPanel)
{
    x.move(50, 45);
    x.button(1, true);
    ASSERT_TRUE(idleUntil([] { return CVisualOb::getCaptureObject() == faces[0]; }));
    plugin->dispatch(qx::vst2::effEditClose);
    EXPECT_TRUE(faces.empty());
    EXPECT_EQ(CVisualOb::getCaptureObject(), nullptr);
    EXPECT_EQ(CVisualOb::getFocusObject(), nullptr);
    x.button(1, false);
    ASSERT_EQ(plugin->dispatch(qx::vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(host.windowId())), 1);
    ASSERT_EQ(faces.size(), 2u);
    seen.clear();
    x.click(200, 40);
    EXPECT_TRUE(idleUntil([] { return seen[1].has("up"); }));
}

TEST_F(FacesEditor, TheWindowReadsBackEqualToTheOffscreenRenderAndItsReference)
{
    PanelImage window;
    ASSERT_TRUE(idleUntil(
        [&] { return host.capture(window) && window.pixels[30 * 400 + 30] == platform::Rgb(90, 90, 110); }));
    host.close();

    PanelImage offscreen;
    std::string error;
    ASSERT_TRUE(RenderPanelOffscreen(plugin->effect, offscreen, error)) << error;
    const ImageDifference d =
        CompareImages(SurfaceOf(window.pixels, 400, 300), SurfaceOf(offscreen.pixels, 400, 300));
    EXPECT_TRUE(d.sameSize);
    EXPECT_EQ(d.differing, 0);
    // Fills and frames exactly; the text within a few levels on a few pixels.
    EXPECT_TRUE(MatchesReference("editor_faces", SurfaceOf(offscreen.pixels, 400, 300),
                                 std::string(QX_SOURCE_DIR) + "/tests/editor/reference/faces.png",
                                 ImageTolerance{8, 0.002, 255}));
    // Away from the text every pixel is the integer drawing's.
    EXPECT_EQ(offscreen.pixels[0], 0u);
    EXPECT_EQ(offscreen.pixels[20 * 400 + 20], platform::Rgb(230, 230, 230));
    EXPECT_EQ(offscreen.pixels[70 * 400 + 110], platform::Rgb(90, 90, 110));
    EXPECT_EQ(offscreen.pixels[79 * 400 + 119], platform::Rgb(230, 230, 230));
    EXPECT_EQ(offscreen.pixels[80 * 400 + 120], 0u);
}
