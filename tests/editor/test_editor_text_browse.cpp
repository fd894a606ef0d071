// A "Text Entry" whose text names the file a "Wave Player" plays, on the
// user's road: the packed project loaded through the entry, the editor in
// an X11 window. The entry shows a browse button beside its edit; clicking
// it opens the chooser drawn in the editor; the WAV chosen there (inside the
// data folder) shows in the edit and plays, and the host's chunk carries it
// into a new instance, which plays and shows it too. A name typed into the
// edit plays the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/packed_plugin.h"
#include "support/control_classes_project.h"
#include "support/signal_measures.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"
// Xlib's macros last.
#include "editor/editor_rig.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;
constexpr uint32_t kDialogFace = 0xF0F0F0;

uint32_t At(const PanelImage& image, int32_t x, int32_t y)
{
    return image.pixels[(size_t)y * (size_t)image.width + (size_t)x] & 0xFFFFFF;
}

// The browse button's top-left corner: its lit edge and its three dots
// ("...") on the face. {-1, -1} when none shows.
std::pair<int32_t, int32_t> FindBrowseButton(const PanelImage& image)
{
    for (int32_t y = 0; y + 20 <= image.height; ++y)
        for (int32_t x = 0; x + 20 <= image.width; ++x)
            if (At(image, x, y) == 0xFFFFFF && At(image, x + 1, y) == 0xFFFFFF && At(image, x, y + 1) == 0xFFFFFF &&
                At(image, x + 3, y + 3) == kDialogFace && At(image, x + 7, y + 13) == kDialogFace &&
                At(image, x + 5, y + 13) == 0 && At(image, x + 9, y + 13) == 0 && At(image, x + 13, y + 14) == 0)
                return {x, y};
    return {-1, -1};
}

size_t Count(const PanelImage& image, uint32_t colour)
{
    return (size_t)std::count_if(image.pixels.begin(), image.pixels.end(),
                                 [&](uint32_t p) { return (p & 0xFFFFFF) == colour; });
}

// The pixels left of the button on its rows: the edit and its text.
std::vector<uint32_t> EditArea(const PanelImage& image, std::pair<int32_t, int32_t> button)
{
    std::vector<uint32_t> px;
    for (int32_t y = button.second; y < button.second + 20; ++y)
        for (int32_t x = std::max(0, button.first - 120); x < button.first; ++x)
            px.push_back(At(image, x, y));
    return px;
}

size_t Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        n += a[i] != b[i];
    return n;
}

// One editor on one instance, idled on the test's thread between blocks.
struct Session
{
    HostedPlugin plugin;
    X11EditorWindow host;
    PanelImage image;
    std::pair<int32_t, int32_t> button{-1, -1};

    void open(const std::string& path)
    {
        ASSERT_TRUE(plugin.load(path)) << plugin.error();
        std::string error;
        ASSERT_TRUE(host.open(plugin.effect(), XvfbDisplay(), error)) << error;
        ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return capture() && (button = FindBrowseButton(image)).first >= 0; }))
            << "no browse button beside the text entry";
    }
    bool capture() { return host.capture(image); }
    void idle(int times)
    {
        for (int i = 0; i < times; ++i)
        {
            host.idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    // The player's output over `seconds`, about twice as fast as it plays
    // (it reads a file named while it runs on its file thread), the editor
    // idled after every block.
    std::vector<float> render(double seconds)
    {
        std::vector<float> out;
        RenderBlocks(plugin, {}, RenderSettings{kRate, 256, seconds},
                     [&](const float* const* channels, int32_t count, int32_t n) {
                         if (count > 1)
                             out.insert(out.end(), channels[1], channels[1] + n);
                         host.idle();
                         std::this_thread::sleep_for(std::chrono::microseconds(2500));
                     });
        return out;
    }
    std::vector<uint8_t> chunk()
    {
        void* data = nullptr;
        const auto size = plugin.dispatch(qx::vst2::effGetChunk, 0, 0, &data);
        return size > 0 ? std::vector<uint8_t>((uint8_t*)data, (uint8_t*)data + size) : std::vector<uint8_t>();
    }
};

std::vector<float> Tail(const std::vector<float>& v, double seconds)
{
    const size_t n = std::min(v.size(), (size_t)(seconds * kRate));
    return std::vector<float>(v.end() - (ptrdiff_t)n, v.end());
}

} // namespace

TEST(TextBrowseEditor, AFileChosenWithTheBrowseButtonShowsPlaysAndSurvivesTheChunk)
{
    TestDisplay x;
    if (!x.display)
        GTEST_SKIP() << "no Xvfb display from the fixture";
    PackedPlugin packed(ControlClassesProject(kCurrentProjectVersion, L""), "browse");
    WriteLoopWave(fs::path(packed.path).replace_extension(""));
    Session s;
    s.open(packed.path);
    if (HasFatalFailure())
        return;
    EXPECT_LT(Rms(s.render(0.3)), 1e-4f) << "no file named yet";
    const std::vector<uint32_t> empty = EditArea(s.image, s.button);
    ASSERT_LT(Count(s.image, kDialogFace), 10000u);

    int wx = 0, wy = 0;
    ::Window child = 0;
    XTranslateCoordinates(x.display, s.host.windowId(), DefaultRootWindow(x.display), 0, 0, &wx, &wy, &child);
    x.click(wx + s.button.first + 10, wy + s.button.second + 10);
    ASSERT_TRUE(IdleUntil(s.plugin.effect(), [&] { return s.capture() && Count(s.image, kDialogFace) > 10000; }))
        << "no chooser";
    // Tab from the entries to the name, then the name and Enter.
    x.tap(XK_Tab);
    for (KeySym k : {XK_l, XK_o, XK_o, XK_p, XK_period, XK_w, XK_a, XK_v})
        x.tap(k);
    x.tap(XK_Return);
    ASSERT_TRUE(IdleUntil(s.plugin.effect(), [&] { return s.capture() && Count(s.image, kDialogFace) < 1000; }))
        << "the chooser stayed";

    // The name shows in the edit and the player plays the file.
    s.idle(10);
    ASSERT_TRUE(s.capture());
    const std::vector<uint32_t> chosen = EditArea(s.image, s.button);
    EXPECT_GT(Differing(empty, chosen), 20u) << "the edit shows no name";
    const std::vector<float> played = Tail(s.render(0.6), 0.3);
    EXPECT_GT(Rms(played), 0.05f);
    EXPECT_NEAR(RisingCrossings(played), kLoopHz * 0.3, 2.0);

    // The host's chunk into a new instance: played and shown.
    const std::vector<uint8_t> chunk = s.chunk();
    ASSERT_FALSE(chunk.empty());
    s.host.close();
    s.plugin.unload();
    Session again;
    again.open(packed.path);
    if (HasFatalFailure())
        return;
    EXPECT_LT(Differing(empty, EditArea(again.image, again.button)), 5u) << "a new instance starts with no name";
    ASSERT_EQ(again.plugin.dispatch(qx::vst2::effSetChunk, 0, (qx::vst2::VstIntPtr)chunk.size(),
                                    const_cast<uint8_t*>(chunk.data())),
              1);
    const std::vector<float> replayed = Tail(again.render(0.6), 0.3);
    EXPECT_GT(Rms(replayed), 0.05f);
    EXPECT_NEAR(RisingCrossings(replayed), kLoopHz * 0.3, 2.0);
    again.idle(10);
    ASSERT_TRUE(again.capture());
    EXPECT_EQ(EditArea(again.image, again.button), chosen) << "the restored name shows as chosen";
    again.host.close();
}

TEST(TextBrowseEditor, ANameTypedIntoTheEditPlays)
{
    TestDisplay x;
    if (!x.display)
        GTEST_SKIP() << "no Xvfb display from the fixture";
    PackedPlugin packed(ControlClassesProject(kCurrentProjectVersion, L""), "typed");
    WriteLoopWave(fs::path(packed.path).replace_extension(""));
    Session s;
    s.open(packed.path);
    if (HasFatalFailure())
        return;
    int wx = 0, wy = 0;
    ::Window child = 0;
    XTranslateCoordinates(x.display, s.host.windowId(), DefaultRootWindow(x.display), 0, 0, &wx, &wy, &child);
    // Into the edit, left of the button; the player adds ".wav".
    x.click(wx + s.button.first - 40, wy + s.button.second + 10);
    s.idle(5);
    for (KeySym k : {XK_l, XK_o, XK_o, XK_p})
        x.tap(k);
    x.tap(XK_Return);
    s.idle(5);
    const std::vector<float> played = Tail(s.render(0.6), 0.3);
    EXPECT_GT(Rms(played), 0.05f);
    EXPECT_NEAR(RisingCrossings(played), kLoopHz * 0.3, 2.0);
    s.host.close();
}
