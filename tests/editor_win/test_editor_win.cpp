// The packed demo's editor on Windows (under Wine on an X server of the
// stage's own), as a host drives it: its top-level window's HWND to
// effEditOpen, its message loop pumped, the pixels read with PrintWindow.
// The editor is one WS_CHILD window of the host's window, painting the
// panel; mouse messages to it drag the cutoff knob and the host is told;
// keys type into a value box; the program list drops and chooses; twenty
// opens and closes leave no window, class or GDI object behind; two copies
// of the plug-in keep their window classes apart; a host window destroyed
// first ends the editor quietly. The packed demo's
// path comes in QX_EDITOR_PLUGIN (scripts/run_windows.sh packs it).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor/audio_thread.h"
#include "tools/demo/demo_layout.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"
#include "tools/png_io.h"
#include "support/image_compare.h"

using namespace qx::host;
using namespace qx::test;
namespace demo = qx::demo;
namespace vst2 = qx::vst2;
namespace fs = std::filesystem;

namespace {

std::string DemoPath()
{
    const char* p = std::getenv("QX_EDITOR_PLUGIN");
    return p ? p : "";
}

// Middle C on the panel keyboard: a white key, filled with plain white.
constexpr int32_t kMiddleCX = demo::kKeys.x + 14 * 6 + 3, kMiddleCY = demo::kKeys.y + demo::kKeys.h - 4;

uint32_t At(const PanelImage& image, int32_t x, int32_t y)
{
    return image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)];
}

// Whether the skin's images were decoded: a knob without its image shows
// only the grey outline of a missing image (0x7D7D7D) at its place.
bool SkinDecoded(const PanelImage& image)
{
    int grey = 0;
    for (int32_t y = 92; y < 92 + 54; ++y)
        for (int32_t x = 25; x < 25 + demo::kKnobSize; ++x)
            grey += At(image, x, y) == 0x7D7D7Du;
    return grey < 30;
}

HWND EditorChild(const X11EditorWindow& host)
{
    return GetWindow(reinterpret_cast<HWND>(host.windowId()), GW_CHILD);
}

int ChildCount(HWND parent)
{
    int n = 0;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        ++n;
    return n;
}

std::wstring ClassOf(HWND hwnd)
{
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

bool ClassRegistered(HINSTANCE module, const std::wstring& name)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    return GetClassInfoExW(module, name.c_str(), &wc) != FALSE;
}

// Idles the host's window (its message loop, then effEditIdle) until `done`
// holds or five seconds passed.
bool IdleUntil(X11EditorWindow& host, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do
    {
        host.idle();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    return done();
}

// The panel painted: its keyboard's white key shows in the host's window.
bool Painted(X11EditorWindow& host)
{
    PanelImage image;
    return host.capture(image) && image.width == demo::kPanelWidth &&
           At(image, kMiddleCX, kMiddleCY) == 0xFFFFFFu;
}

void Post(HWND hwnd, UINT message, WPARAM keys, int32_t x, int32_t y)
{
    PostMessageW(hwnd, message, keys, MAKELPARAM(x, y));
}

class WindowsEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(DemoPath().empty()) << "QX_EDITOR_PLUGIN names no packed plug-in";
        ASSERT_TRUE(plugin.load(DemoPath())) << plugin.error();
    }
    void open(X11EditorWindow& host)
    {
        std::string error;
        ASSERT_TRUE(host.open(plugin.effect(), "", error)) << error;
        ASSERT_TRUE(IdleUntil(host, [&] { return Painted(host); })) << "the panel never showed";
    }
    HostedPlugin plugin;
};

} // namespace

TEST_F(WindowsEditor, TheEditorIsOneChildWindowOfTheHostsWindowPaintingThePanel)
{
    ASSERT_TRUE(plugin.effect()->flags & vst2::effFlagsHasEditor);
    vst2::ERect* rect = nullptr;
    ASSERT_EQ(plugin.dispatch(vst2::effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, demo::kPanelWidth);
    EXPECT_EQ(rect->bottom - rect->top, demo::kPanelHeight);

    X11EditorWindow host;
    open(host);
    const HWND top = reinterpret_cast<HWND>(host.windowId());
    const HWND child = EditorChild(host);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(ChildCount(top), 1);
    EXPECT_EQ(GetParent(child), top);
    EXPECT_TRUE(GetWindowLongPtrW(child, GWL_STYLE) & WS_CHILD);
    EXPECT_TRUE(IsWindowVisible(child));
    RECT client{};
    GetClientRect(child, &client);
    EXPECT_EQ(client.right, demo::kPanelWidth);
    EXPECT_EQ(client.bottom, demo::kPanelHeight);

    // The host's window holds the panel's pixels, not its own black: the
    // keyboard's plain fills exactly (white keys, a black key between), and
    // with the skin decoded its background and knobs over the whole panel.
    PanelImage image;
    ASSERT_TRUE(host.capture(image));
    ASSERT_EQ(image.width, demo::kPanelWidth);
    ASSERT_EQ(image.height, demo::kPanelHeight);
    EXPECT_EQ(At(image, kMiddleCX, kMiddleCY), 0xFFFFFFu);
    EXPECT_EQ(At(image, kMiddleCX + 6, kMiddleCY), 0xFFFFFFu);         // the next white key, D
    EXPECT_EQ(At(image, kMiddleCX + 3, demo::kKeys.y + 2), 0x000000u); // C sharp, high on it
    if (SkinDecoded(image))
    {
        size_t black = 0;
        for (uint32_t p : image.pixels)
            black += p == 0;
        EXPECT_LT(black, image.pixels.size() / 2) << "the panel is mostly black";
        EXPECT_GT(std::set<uint32_t>(image.pixels.begin(), image.pixels.end()).size(), 1000u);
    }

    // Covered and shown again, the window repaints from its own pixels.
    InvalidateRect(child, nullptr, FALSE);
    host.idle();
    EXPECT_TRUE(Painted(host));
}

// The same panel as the Linux build draws (its capture in
// QX_EDITOR_REFERENCE, made by the stage with the Linux qx_host): GDI draws
// the text and GDI+ the knobs' arcs instead of FreeType and cairo, and Wine's
// GDI+ does not anti-alias, so glyph and arc edges differ; anything more (a
// black or shifted panel, a missing image or label) is far beyond 4 % of the
// pixels off by more than 32 levels (measured: 2.7 %).
TEST_F(WindowsEditor, ThePanelMatchesTheLinuxBuildsWithinTheRasterisersDifferences)
{
    const char* reference = std::getenv("QX_EDITOR_REFERENCE");
    if (!reference)
        GTEST_SKIP() << "QX_EDITOR_REFERENCE names no Linux capture of the panel";
    std::vector<uint32_t> linux;
    int32_t width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(qx::png::ReadPng(reference, linux, width, height, &error)) << error;

    X11EditorWindow host;
    open(host);
    PanelImage image;
    ASSERT_TRUE(host.capture(image));
    const ImageDifference d = CompareImages(SurfaceOf(linux, width, height),
                                            SurfaceOf(image.pixels, image.width, image.height), 32);
    ASSERT_TRUE(d.sameSize) << width << " x " << height << " on Linux, " << image.width << " x "
                            << image.height;
    EXPECT_LE(d.shareOverTolerance(), 0.04) << d.overTolerance << " of " << d.pixels << " pixels";
}

TEST_F(WindowsEditor, MouseMessagesDragTheCutoffKnobAndTheHostIsTold)
{
    const int32_t cutoff = plugin.parameterIndex("Cutoff");
    ASSERT_GE(cutoff, 0);
    AudioThread audio(plugin);
    audio.waitBlocks(4);
    X11EditorWindow host;
    open(host);
    const HWND child = EditorChild(host);
    PanelImage image;
    ASSERT_TRUE(host.capture(image));
    if (!SkinDecoded(image))
        GTEST_SKIP() << "this build decodes no PNG skin image: the knob has no face to turn";
    const float start = plugin.effect()->getParameter(plugin.effect(), cutoff);

    // The knob's centre: below its title, in the middle of its place.
    const int32_t kx = 25 + demo::kKnobSize / 2, ky = 92 + 14 + demo::kKnobSize / 2;
    Post(child, WM_MOUSEMOVE, 0, kx, ky);
    Post(child, WM_LBUTTONDOWN, MK_LBUTTON, kx, ky);
    host.idle();
    EXPECT_EQ(GetCapture(), child) << "the press does not hold the mouse";
    for (int step = 1; step <= 10; ++step)
    {
        Post(child, WM_MOUSEMOVE, MK_LBUTTON, kx, ky - 4 * step);
        ASSERT_TRUE(IdleUntil(host, [&] { return static_cast<int>(plugin.automations().size()) >= step; }))
            << "no automation for step " << step;
    }
    Post(child, WM_LBUTTONUP, 0, kx, ky - 40);
    for (int i = 0; i < 5; ++i)
        host.idle();
    EXPECT_EQ(GetCapture(), nullptr);

    const std::vector<HostedPlugin::Automation> seen = plugin.automations();
    ASSERT_EQ(seen.size(), 10u);
    for (size_t k = 0; k < seen.size(); ++k)
    {
        EXPECT_EQ(seen[k].index, cutoff);
        EXPECT_GT(seen[k].value, k ? seen[k - 1].value : start) << k;
    }
    EXPECT_GT(plugin.effect()->getParameter(plugin.effect(), cutoff), start + 0.15f);
}

TEST_F(WindowsEditor, KeysTypedIntoTheKnobsValueBoxReachTheHost)
{
    const int32_t cutoff = plugin.parameterIndex("Cutoff");
    ASSERT_GE(cutoff, 0);
    X11EditorWindow host;
    open(host);
    const HWND child = EditorChild(host);
    // The value box below the knob (higher while the knob has no face of
    // its own): the white rows across the knob's place.
    PanelImage image;
    ASSERT_TRUE(host.capture(image));
    std::vector<int32_t> rows;
    for (int32_t y = 92; y < 92 + 70; ++y)
    {
        int white = 0;
        for (int32_t x = 25; x < 25 + demo::kKnobSize; ++x)
            white += At(image, x, y) == 0xFFFFFFu;
        if (white > demo::kKnobSize / 2)
            rows.push_back(y);
    }
    ASSERT_FALSE(rows.empty()) << "no value box below the knob";
    const int32_t bx = 25 + demo::kKnobSize / 2, by = (rows.front() + rows.back()) / 2;
    // The keys as a keyboard sends them, the characters made by the host's
    // TranslateMessage.
    Post(child, WM_MOUSEMOVE, 0, bx, by);
    Post(child, WM_LBUTTONDOWN, MK_LBUTTON, bx, by);
    Post(child, WM_LBUTTONUP, 0, bx, by);
    for (int i = 0; i < 5; ++i)
        host.idle();
    auto key = [&](UINT vk) {
        const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
        PostMessageW(child, WM_KEYDOWN, vk, static_cast<LPARAM>(1 | (scan << 16)));
        host.idle();
        PostMessageW(child, WM_KEYUP, vk, static_cast<LPARAM>(1 | (scan << 16) | (3u << 30)));
        host.idle();
    };
    key(VK_END);
    for (int i = 0; i < 6; ++i)
        key(VK_BACK);
    key('8');
    key(VK_RETURN);
    ASSERT_TRUE(IdleUntil(host, [&] { return !plugin.automations().empty(); }))
        << "the typed value never reached the host";
    EXPECT_NEAR(plugin.automations().back().value, 0.8f, 1e-4f);
    EXPECT_NEAR(plugin.effect()->getParameter(plugin.effect(), cutoff), 0.8f, 1e-4f);
}

TEST_F(WindowsEditor, TheProgramListDropsInTheEditorAndAClickOnARowChoosesTheProgram)
{
    ASSERT_EQ(plugin.dispatch(vst2::effGetProgram), 0);
    X11EditorWindow host;
    open(host);
    const HWND child = EditorChild(host);
    auto click = [&](int32_t x, int32_t y) {
        Post(child, WM_MOUSEMOVE, 0, x, y);
        Post(child, WM_LBUTTONDOWN, MK_LBUTTON, x, y);
        Post(child, WM_LBUTTONUP, 0, x, y);
    };
    PanelImage closed, dropped;
    ASSERT_TRUE(host.capture(closed));
    // The list drops below its field, drawn into the panel.
    click(demo::kProgramList.x + 40, demo::kProgramList.y + demo::kProgramList.h / 2);
    const int32_t below = demo::kProgramList.y + demo::kProgramList.h + 30;
    ASSERT_TRUE(IdleUntil(host, [&] {
        return host.capture(dropped) &&
               At(dropped, demo::kProgramList.x + 40, below) != At(closed, demo::kProgramList.x + 40, below);
    })) << "the list does not drop";
    // The current program's row is highlighted, at the top; its height is the rows'.
    const int32_t column = demo::kProgramList.x + 120, top = demo::kProgramList.y + demo::kProgramList.h + 2;
    const uint32_t highlight = At(dropped, column, top);
    int32_t row = 0;
    while (row < 40 && At(dropped, column, top + row) == highlight)
        ++row;
    ASSERT_GE(row, 10) << "no highlighted row";
    click(column, top + row * 3 + row / 2);
    EXPECT_TRUE(IdleUntil(host, [&] { return plugin.dispatch(vst2::effGetProgram) == 3; }))
        << "program " << plugin.dispatch(vst2::effGetProgram);
}

TEST_F(WindowsEditor, TwentyOpensAndClosesLeaveNoWindowClassOrGdiObject)
{
    X11EditorWindow host;
    std::wstring className;
    HINSTANCE module = nullptr;
    // One round first: caches the panel keeps for the process (skin images,
    // fonts) are made there.
    auto round = [&](int i) {
        open(host);
        const HWND child = EditorChild(host);
        ASSERT_NE(child, nullptr) << i;
        className = ClassOf(child);
        module = reinterpret_cast<HINSTANCE>(GetClassLongPtrW(child, GCLP_HMODULE));
        EXPECT_TRUE(ClassRegistered(module, className)) << i;
        const HWND top = reinterpret_cast<HWND>(host.windowId());
        plugin.dispatch(vst2::effEditClose);
        EXPECT_EQ(ChildCount(top), 0) << "a window is left after close " << i;
        EXPECT_FALSE(ClassRegistered(module, className)) << "the class is left after close " << i;
        host.close();
    };
    round(0);
    const HANDLE self = GetCurrentProcess();
    const DWORD gdi = GetGuiResources(self, GR_GDIOBJECTS), user = GetGuiResources(self, GR_USEROBJECTS);
    for (int i = 1; i <= 20; ++i)
        round(i);
    EXPECT_EQ(className.rfind(L"qx_editor_", 0), 0u) << "the class is the plug-in's own";
    // Wine answers 0 for both counts: there the windows and classes above are the check.
    EXPECT_EQ(GetGuiResources(self, GR_GDIOBJECTS), gdi);
    EXPECT_EQ(GetGuiResources(self, GR_USEROBJECTS), user);
}

TEST_F(WindowsEditor, TwoCopiesOfThePlugInKeepTheirWindowClassesApart)
{
    const fs::path copy =
        fs::temp_directory_path() / ("qx_editor_copy_" + std::to_string(GetCurrentProcessId()) + ".dll");
    fs::copy_file(DemoPath(), copy, fs::copy_options::overwrite_existing);
    {
        HostedPlugin other;
        ASSERT_TRUE(other.load(copy.string())) << other.error();
        X11EditorWindow first, second;
        open(first);
        std::string error;
        ASSERT_TRUE(second.open(other.effect(), "", error)) << error;
        ASSERT_TRUE(IdleUntil(second, [&] { return Painted(second); }));
        const HWND a = EditorChild(first), b = EditorChild(second);
        const std::wstring nameA = ClassOf(a), nameB = ClassOf(b);
        const auto moduleB = reinterpret_cast<HINSTANCE>(GetClassLongPtrW(b, GCLP_HMODULE));
        EXPECT_NE(nameA, nameB);
        EXPECT_NE(GetClassLongPtrW(a, GCLP_HMODULE), GetClassLongPtrW(b, GCLP_HMODULE));
        // The first copy's editor goes; the second's class stays and its window paints.
        first.close();
        EXPECT_TRUE(ClassRegistered(moduleB, nameB));
        InvalidateRect(b, nullptr, FALSE);
        EXPECT_TRUE(IdleUntil(second, [&] { return Painted(second); }));
        second.close();
        EXPECT_FALSE(ClassRegistered(moduleB, nameB));
    }
    std::error_code ignored;
    fs::remove(copy, ignored);
}

TEST_F(WindowsEditor, AHostWindowDestroyedBeforeCloseEndsQuietly)
{
    X11EditorWindow host;
    open(host);
    const HWND child = EditorChild(host);
    const std::wstring name = ClassOf(child);
    const auto module = reinterpret_cast<HINSTANCE>(GetClassLongPtrW(child, GCLP_HMODULE));
    DestroyWindow(reinterpret_cast<HWND>(host.windowId()));
    EXPECT_FALSE(IsWindow(child));
    // The next idle finds the window gone and closes the editor: its class goes too.
    plugin.dispatch(vst2::effEditIdle);
    EXPECT_FALSE(ClassRegistered(module, name));
    plugin.dispatch(vst2::effEditClose);
    host.close();
    // A new window opens it again.
    X11EditorWindow again;
    open(again);
}

TEST_F(WindowsEditor, AParentThatIsNoWindowOpensNothing)
{
    for (uintptr_t parent : {uintptr_t{0}, uintptr_t{0x7ffff0}})
    {
        EXPECT_EQ(plugin.dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 0) << parent;
        plugin.dispatch(vst2::effEditIdle);
        plugin.dispatch(vst2::effEditClose);
    }
    // And a real window still works afterwards.
    X11EditorWindow host;
    open(host);
}
