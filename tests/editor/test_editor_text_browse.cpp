// A "Text Entry" whose text names the file a "Wave Player" plays, on the
// user's road: the packed project loaded through the entry, the editor in
// an X11 window. The entry shows a browse button beside its edit; clicking
// it opens the chooser drawn in the editor; the WAV chosen there (inside the
// data folder) shows in the edit and plays, and the host's chunk carries it
// into a new instance, which plays and shows it too. A name typed into the
// edit plays the same way. In a folder of the user's own, outside the data
// folder (the chooser hands back the full path): a loop chosen for the
// player plays and a new take's name chosen for a "Wave Recorder" is
// written there, again in a new instance given the chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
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

// The browse buttons' top-left corners, top to bottom: the lit edge and the
// three dots ("...") on the face.
std::vector<std::pair<int32_t, int32_t>> FindBrowseButtons(const PanelImage& image)
{
    std::vector<std::pair<int32_t, int32_t>> found;
    for (int32_t y = 0; y + 20 <= image.height; ++y)
        for (int32_t x = 0; x + 20 <= image.width; ++x)
            if (At(image, x, y) == 0xFFFFFF && At(image, x + 1, y) == 0xFFFFFF &&
                At(image, x, y + 1) == 0xFFFFFF && At(image, x + 3, y + 3) == kDialogFace &&
                At(image, x + 7, y + 13) == kDialogFace && At(image, x + 5, y + 13) == 0 &&
                At(image, x + 9, y + 13) == 0 && At(image, x + 13, y + 14) == 0)
                found.push_back({x, y});
    return found;
}

// The first of them, {-1, -1} when none shows.
std::pair<int32_t, int32_t> FindBrowseButton(const PanelImage& image)
{
    const auto found = FindBrowseButtons(image);
    return found.empty() ? std::pair<int32_t, int32_t>{-1, -1} : found.front();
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
        ASSERT_TRUE(IdleUntil(plugin.effect(), [&] {
            return capture() && (button = FindBrowseButton(image)).first >= 0;
        })) << "no browse button beside the text entry";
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
    // idled after every block; `input` feeds the plug-in's inputs.
    std::vector<float> render(double seconds, const std::vector<std::vector<float>>* input = nullptr)
    {
        std::vector<float> out;
        RenderSettings settings{kRate, 256, seconds};
        settings.input = input;
        RenderBlocks(plugin, {}, settings, [&](const float* const* channels, int32_t count, int32_t n) {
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

// A click on the browse button at `button`, then in the chooser the name
// box (Tab from the entries), its proposal replaced by `name`, and Enter.
void ChooseInChooser(TestDisplay& x, Session& s, std::pair<int32_t, int32_t> button, const std::string& name)
{
    int wx = 0, wy = 0;
    ::Window child = 0;
    XTranslateCoordinates(x.display, s.host.windowId(), DefaultRootWindow(x.display), 0, 0, &wx, &wy, &child);
    x.click(wx + button.first + 10, wy + button.second + 10);
    ASSERT_TRUE(IdleUntil(s.plugin.effect(), [&] {
        return s.capture() && Count(s.image, kDialogFace) > 10000;
    })) << "no chooser";
    x.tap(XK_Tab);
    x.tap(XK_End);
    for (int i = 0; i < 40; ++i)
        x.tap(XK_BackSpace);
    x.type(name);
    x.tap(XK_Return);
    ASSERT_TRUE(IdleUntil(s.plugin.effect(), [&] { return s.capture() && Count(s.image, kDialogFace) < 1000; }))
        << "the chooser stayed (" << name << ")";
}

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
    ASSERT_TRUE(IdleUntil(s.plugin.effect(), [&] {
        return s.capture() && Count(s.image, kDialogFace) > 10000;
    })) << "no chooser";
    // Tab from the entries to the name, then the name and Enter.
    x.tap(XK_Tab);
    for (KeySym k : {XK_l, XK_o, XK_o, XK_p, XK_period, XK_w, XK_a, XK_v})
        x.tap(k);
    x.tap(XK_Return);
    ASSERT_TRUE(IdleUntil(s.plugin.effect(), [&] {
        return s.capture() && Count(s.image, kDialogFace) < 1000;
    })) << "the chooser stayed";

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
    EXPECT_LT(Differing(empty, EditArea(again.image, again.button)), 5u)
        << "a new instance starts with no name";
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

namespace {

// Two text entries on the panel: "Loop" names the file a "Wave Player"
// plays on both outputs, "Take" the file a "Wave Recorder" writes from both
// inputs; both start empty.
std::vector<uint8_t> UserFilesProject()
{
    const int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, TEXT = qx::DT_TEXT;
    ProjectBuilder p;
    const auto entry = [&](const wchar_t* name, std::array<int32_t, 4> rect) {
        const int e = p.add(L"Text Entry", TextEntryPins(), 0, "Ctl_Text");
        p.modules[(size_t)e].name = name;
        p.modules[(size_t)e].tail = [rect](ProjectWriter& w) {
            for (int32_t v : rect)
                w.archive() << v;
        };
        p.bindTextParameter(e, 8, name, L"", L"wav");
        return e;
    };
    const int loop = entry(L"Loop", kTextEntryRect);
    const int take = entry(L"Take", {20, 90, 180, 130});
    const int player =
        p.add(L"Wave Player",
              {{IN, AUDIO, L"10"}, {IN, AUDIO, L"5"}, {OUT, AUDIO, L""}, {OUT, AUDIO, L""}, {IN, TEXT, L""}});
    p.wire(loop, 6, player, 4);
    p.connect(p.plug(player, 2), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(player, 3), p.boundary(0, OUT, AUDIO).second);
    const int rec = p.add(L"Wave Recorder", {{IN, AUDIO, L""},
                                             {IN, AUDIO, L""},
                                             {IN, TEXT, L""},
                                             {IN, qx::DT_ENUM, L"0"},
                                             {IN, qx::DT_DOUBLE, L"0"},
                                             {IN, qx::DT_BOOL, L"0"},
                                             {IN, qx::DT_BOOL, L"0"}});
    p.connect(p.boundary(0, IN, AUDIO).second, p.plug(rec, 0));
    p.connect(p.boundary(0, IN, AUDIO).second, p.plug(rec, 1));
    p.wire(take, 6, rec, 2);
    ProjectFileHeader header;
    header.pluginId = L"QxUp";
    header.panelWidth = kClassesWidth;
    header.panelHeight = kClassesHeight;
    return WriteProjectFile(header, p);
}

std::vector<std::vector<float>> Input(float level)
{
    std::vector<std::vector<float>> in(2, std::vector<float>((size_t)(0.6 * kRate)));
    for (size_t k = 0; k < in[0].size(); ++k)
    {
        in[0][k] = level * (float)std::sin(2 * std::numbers::pi * 440.0 * (double)k / kRate);
        in[1][k] = -in[0][k];
    }
    return in;
}

// A 16-bit take whose left channel's first frames are the input's.
void ExpectTake(const fs::path& file, const std::vector<std::vector<float>>& in)
{
    std::ifstream f(file, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    ASSERT_GE(b.size(), 44u + 4u * 1000u) << file;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "WAVE");
    for (size_t k : {10u, 500u, 999u})
    {
        const int16_t v = (int16_t)(b[44 + 4 * k] | b[45 + 4 * k] << 8);
        EXPECT_EQ(v, (int16_t)std::nearbyint(in[0][k] * 32768.0f)) << k;
    }
}

} // namespace

TEST(TextBrowseEditor, ALoopAndANewTakeChosenOutsideTheDataFolderPlayAndAreWrittenAgainAfterAReopen)
{
    TestDisplay x;
    if (!x.display)
        GTEST_SKIP() << "no Xvfb display from the fixture";
    PackedPlugin packed(UserFilesProject(), "picks");
    const fs::path data = fs::path(packed.path).replace_extension("");
    // The user's own folder, beside neither the plug-in nor its data folder;
    // typed into the chooser: lower case, digits and "/.-" only.
    const fs::path mine = "/tmp/qxpicks-" + std::to_string(::getpid());
    fs::remove_all(mine);
    WriteLoopWave(mine);
    struct Gone
    {
        fs::path p;
        ~Gone() { fs::remove_all(p); }
    } gone{mine};

    // The names are chosen in the editor before the host starts the audio
    // (a recorder opens its file when its graph starts).
    const std::vector<std::vector<float>> first = Input(0.2f), second = Input(0.4f);
    std::vector<uint8_t> chunk;
    {
        Session s;
        s.open(packed.path);
        if (HasFatalFailure())
            return;
        const auto buttons = FindBrowseButtons(s.image);
        ASSERT_EQ(buttons.size(), 2u);
        ChooseInChooser(x, s, buttons[0], (mine / "loop.wav").string());
        if (HasFatalFailure())
            return;
        ChooseInChooser(x, s, buttons[1], (mine / "take.wav").string()); // not there yet
        if (HasFatalFailure())
            return;
        s.idle(5);
        const std::vector<float> played = Tail(s.render(0.6, &first), 0.3);
        EXPECT_GT(Rms(played), 0.05f);
        EXPECT_NEAR(RisingCrossings(played), kLoopHz * 0.3, 2.0);
        chunk = s.chunk();
        s.host.close();
        s.plugin.unload(); // the graph closes: the take is finished
    }
    ASSERT_FALSE(chunk.empty());
    ExpectTake(mine / "take.wav", first);
    EXPECT_FALSE(fs::exists(data / "take.wav"));

    // Reopened: a new instance given the chunk, as a host restores a session.
    {
        HostedPlugin again;
        ASSERT_TRUE(again.load(packed.path)) << again.error();
        ASSERT_EQ(again.dispatch(qx::vst2::effSetChunk, 0, (qx::vst2::VstIntPtr)chunk.size(),
                                 const_cast<uint8_t*>(chunk.data())),
                  1);
        // Paced, as the player reads a name that comes along a wire on its
        // file thread while the audio runs.
        RenderSettings settings{kRate, 256, 0.6};
        settings.input = &second;
        settings.idleBetweenBlocks = true;
        std::vector<float> replayed;
        RenderBlocks(again, {}, settings, [&](const float* const* channels, int32_t count, int32_t n) {
            if (count > 1)
                replayed.insert(replayed.end(), channels[1], channels[1] + n);
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        });
        replayed = Tail(replayed, 0.3);
        EXPECT_GT(Rms(replayed), 0.05f);
        EXPECT_NEAR(RisingCrossings(replayed), kLoopHz * 0.3, 2.0);
        again.unload();
    }
    ExpectTake(mine / "take.wav", second);
    EXPECT_FALSE(fs::exists(data / "take.wav"));
}
