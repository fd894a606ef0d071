// The packed plug-in's editor in a real X11 window, through its VST 2 entry
// as a host drives it: size before open, a child window at the panel's size
// painted black (no skin yet), the "About..." entry of the panel's menu
// chosen with XTest (the about box drawn in the editor, closed with Enter), close and reopen, two instances at once, bad window
// ids, and the sound going on while the editor is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "editor/editor_rig.h"
#include "support/project_builder.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"
#include "tools/png_io.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;
using qx::vst2::ERect;

namespace {

std::string BuildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path().string(); }

class Packed
{
public:
    explicit Packed(int32_t width = 400, int32_t height = 300, const std::wstring& about = L"")
    {
        static int counter = 0;
        path = (fs::temp_directory_path() /
                ("qx_editor_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".so"))
                   .string();
        ProjectFileHeader header;
        header.panelWidth = width;
        header.panelHeight = height;
        header.aboutText = about;
        header.aboutFlag = about.empty() ? 0 : 1;
        ProjectBuilder body = DemoSynth();
        qx::pack::PackProject(BuildDir() + "/qx_vst/shell/qx_vst.so", WriteProjectFile(header, body), path);
    }
    ~Packed() { fs::remove(path); }
    std::string path;
};

ERect Rect(HostedPlugin& p)
{
    ERect* r = nullptr;
    EXPECT_EQ(p.dispatch(qx::vst2::effEditGetRect, 0, 0, &r), 1);
    return r ? *r : ERect{-1, -1, -1, -1};
}

float Rms(const std::vector<float>& s)
{
    double sum = 0;
    for (float v : s)
        sum += (double)v * v;
    return s.empty() ? 0.0f : (float)std::sqrt(sum / (double)s.size());
}

// A held note rendered in blocks, the editor idled between them.
float PlayWhileIdling(HostedPlugin& plugin)
{
    MidiAt on;
    on.seconds = 0.01;
    on.bytes[0] = 0x90;
    on.bytes[1] = 60;
    on.bytes[2] = 100;
    std::vector<float> left;
    RenderBlocks(plugin, {on}, RenderSettings{44100.0, 256, 0.3},
                 [&](const float* const* out, int32_t, int32_t n) {
                     left.insert(left.end(), out[0], out[0] + n);
                     plugin.dispatch(qx::vst2::effEditIdle);
                 });
    return Rms(left);
}

class PackedEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
    }
    TestDisplay x;
};

} // namespace

TEST_F(PackedEditor, TheRectIsThePanelSizeBeforeOpenClampedAndNeverNegative)
{
    struct Case
    {
        int32_t w, h;
        int16_t right, bottom;
    };
    for (const Case c :
         {Case{400, 300, 400, 300}, Case{0, 0, 0, 0}, Case{40000, 70000, 32767, 32767}, Case{-5, 20, 0, 20}})
    {
        Packed packed(c.w, c.h);
        HostedPlugin p;
        ASSERT_TRUE(p.load(packed.path)) << p.error();
        EXPECT_TRUE(p.effect()->flags & qx::vst2::effFlagsHasEditor);
        const ERect r = Rect(p);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.right, c.right) << c.w;
        EXPECT_EQ(r.bottom, c.bottom) << c.h;
    }
}

TEST_F(PackedEditor, OpensOneChildWindowAtThePanelSizePaintedBlackAndClosesIt)
{
    Packed packed(320, 200);
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    X11EditorWindow host;
    std::string error;
    ASSERT_TRUE(host.open(p.effect(), XvfbDisplay(), error)) << error;
    EXPECT_EQ(x.childCount(host.windowId()), 1);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(x.display, x.firstChild(host.windowId()), &a));
    EXPECT_EQ(a.width, 320);
    EXPECT_EQ(a.height, 200);
    PanelImage image;
    ASSERT_TRUE(IdleUntil(p.effect(), [&] { return host.capture(image) && CountNot(image, 0) == 0; }));

    p.dispatch(qx::vst2::effEditClose);
    XSync(x.display, False);
    EXPECT_TRUE(IdleUntil(p.effect(), [&] { return x.childCount(host.windowId()) == 0; }));
    // Reopening builds the panel again in the same window.
    ASSERT_EQ(p.dispatch(qx::vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(host.windowId())), 1);
    EXPECT_TRUE(IdleUntil(p.effect(), [&] { return x.childCount(host.windowId()) == 1; }));
}

TEST_F(PackedEditor, AZeroSizedPanelGetsAOneByOneWindow)
{
    Packed packed(0, 0);
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    // The host makes its own window; the plug-in asked for nothing.
    const Window parent = x.makeParent(50, 50);
    ASSERT_EQ(p.dispatch(qx::vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    XSync(x.display, False);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(x.display, x.firstChild(parent), &a));
    EXPECT_EQ(a.width, 1);
    EXPECT_EQ(a.height, 1);
    p.dispatch(qx::vst2::effEditClose);
    XDestroyWindow(x.display, parent);
    XSync(x.display, False);
}

TEST_F(PackedEditor, TheAboutEntryOfTheRightClickMenuShowsTheProjectsText)
{
    Packed packed(400, 300, L"Made for the editor test");
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    X11EditorWindow host;
    std::string error;
    ASSERT_TRUE(host.open(p.effect(), XvfbDisplay(), error)) << error;
    PanelImage image;
    ASSERT_TRUE(IdleUntil(p.effect(), [&] { return host.capture(image) && CountNot(image, 0) == 0; }));

    x.click(100, 80, 3);
    // The popup is drawn into the panel at the click.
    ASSERT_TRUE(IdleUntil(p.effect(), [&] {
        return host.capture(image) && image.pixels[82 * 400 + 102] != 0;
    })) << "no menu showed";
    StderrCapture err;
    x.click(110, 88); // the menu's only entry
    // The about box is drawn in the editor: its frame's face colour, and the
    // text in dark ink on it (nothing goes to the message service).
    auto count = [&](uint32_t rgb) {
        return (size_t)std::count(image.pixels.begin(), image.pixels.end(), rgb);
    };
    EXPECT_TRUE(IdleUntil(p.effect(), [&] { return host.capture(image) && count(0xF0F0F0) > 20000; }))
        << "no about box showed";
    EXPECT_EQ(err.text().find("Made for the editor test"), std::string::npos);
    // Enter is its OK: the box and the menu are gone again.
    x.tap(XK_Return);
    EXPECT_TRUE(IdleUntil(p.effect(), [&] { return host.capture(image) && CountNot(image, 0) == 0; }));
}

TEST_F(PackedEditor, WithoutAboutTextARightClickShowsNoMenu)
{
    Packed packed(200, 100);
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    X11EditorWindow host;
    std::string error;
    ASSERT_TRUE(host.open(p.effect(), XvfbDisplay(), error)) << error;
    x.click(50, 50, 3);
    PanelImage image;
    for (int i = 0; i < 20; ++i)
        p.dispatch(qx::vst2::effEditIdle);
    ASSERT_TRUE(host.capture(image));
    EXPECT_EQ(CountNot(image, 0), 0u);
}

TEST_F(PackedEditor, BadWindowIdsCloseWithoutOpenAndTwoOpensAreHarmless)
{
    Packed packed;
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    {
        StderrCapture err;
        EXPECT_EQ(p.dispatch(qx::vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t{0x7ffffff})), 0);
        EXPECT_NE(err.text().find("editor"), std::string::npos) << err.text();
    }
    EXPECT_EQ(p.dispatch(qx::vst2::effEditOpen, 0, 0, nullptr), 0);
    p.dispatch(qx::vst2::effEditClose); // never opened
    p.dispatch(qx::vst2::effEditIdle);

    X11EditorWindow host;
    std::string error;
    ASSERT_TRUE(host.open(p.effect(), XvfbDisplay(), error)) << error;
    // A second open in the same window starts over: still one child.
    ASSERT_EQ(p.dispatch(qx::vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(host.windowId())), 1);
    EXPECT_TRUE(IdleUntil(p.effect(), [&] { return x.childCount(host.windowId()) == 1; }));
    // Playing goes on with the editor open.
    EXPECT_GT(PlayWhileIdling(p), 0.01f);
}

TEST_F(PackedEditor, AHostWindowDestroyedBeforeCloseEndsQuietly)
{
    Packed packed;
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    const Window parent = x.makeParent(400, 300);
    ASSERT_EQ(p.dispatch(qx::vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    XDestroyWindow(x.display, parent);
    XSync(x.display, False);
    for (int i = 0; i < 10; ++i)
        p.dispatch(qx::vst2::effEditIdle);
    p.dispatch(qx::vst2::effEditClose);
    EXPECT_GT(PlayWhileIdling(p), 0.01f);
}

TEST_F(PackedEditor, TwoInstancesEditorsOpenAtOnceAndEachPaints)
{
    Packed packed(300, 200, L"two");
    HostedPlugin a, b;
    ASSERT_TRUE(a.load(packed.path)) << a.error();
    ASSERT_TRUE(b.load(packed.path)) << b.error();
    X11EditorWindow ha, hb;
    std::string error;
    ASSERT_TRUE(ha.open(a.effect(), XvfbDisplay(), error)) << error;
    ASSERT_TRUE(hb.open(b.effect(), XvfbDisplay(), error)) << error;
    PanelImage ia, ib;
    EXPECT_TRUE(IdleUntil(a.effect(), [&] { return ha.capture(ia) && CountNot(ia, 0) == 0; }));
    EXPECT_TRUE(IdleUntil(b.effect(), [&] { return hb.capture(ib) && CountNot(ib, 0) == 0; }));
    // Closing one leaves the other painting (the tile they share stays).
    ha.close();
    hb.idle();
    x.click(40, 40, 3);
    EXPECT_TRUE(IdleUntil(b.effect(), [&] { return hb.capture(ib) && CountNot(ib, 0) > 0; }))
        << "the second editor did not paint its menu";
}

// The tools, as a user runs them: qx_host with its editor window on the
// fixture's display, and qx_panel_png without any display.
TEST_F(PackedEditor, TheToolsSaveThePanelWithAndWithoutADisplay)
{
    Packed packed(240, 160);
    const std::string tools = BuildDir() + "/tools/";
    const std::string windowPng = packed.path + ".window.png", panelPng = packed.path + ".panel.png";
    const std::string wav = packed.path + ".wav";
    const std::string host = "DISPLAY=" + XvfbDisplay() + " " + tools + "qx_host " + packed.path + " " + wav +
                             " --seconds 0.5 --editor " + windowPng + " > /dev/null";
    ASSERT_EQ(std::system(host.c_str()), 0) << host;
    const std::string png =
        "env -u DISPLAY " + tools + "qx_panel_png " + packed.path + " " + panelPng + " > /dev/null";
    ASSERT_EQ(std::system(png.c_str()), 0) << png;
    for (const std::string& path : {windowPng, panelPng})
    {
        std::vector<uint32_t> pixels;
        int32_t w = 0, h = 0;
        std::string error;
        ASSERT_TRUE(qx::png::ReadPng(path, pixels, w, h, &error)) << error;
        EXPECT_EQ(w, 240);
        EXPECT_EQ(h, 160);
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), 240 * 160) << path;
        fs::remove(path);
    }
    fs::remove(wav);
}
