// A hosted plug-in's requests on the user's road: a written project with a
// "VST Plugin" module hosting the test fixture (tests/vst_hosted_fixture:
// "Cutoff" is the level of its first output, "Reso" set to 1.0 makes it ask
// for a file), packed, played through the entry with the editor open in a
// real X11 window. "Edit..." in the controller cell of a parameter's row
// opens "Assign Controller"; the controller chosen there, played through the
// entry, moves the hosted parameter, the sound and the row. The fixture's
// file request, made inside the knob's drag on the host's GUI thread, waits
// for the drawn chooser while the user answers it. "Save Bank" and "Load
// Bank" from the module's menu go through the chooser and restore the
// plug-in's parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "editor/controls_project.h"
#include "editor/editor_rig.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"
#include "vst_hosting/packed_vst_project.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, MIDI = qx::DT_MIDI;
constexpr int32_t kWidth = 1000, kHeight = 400, kKnob = 20;
// From a row's knob to the middle of its controller cell: the knob, value,
// Lo and Hi columns (40 + 3 × 80), half the controller column (100).
constexpr int32_t kKnobToController = 40 + 240 + 50;
constexpr uint32_t kDialogFace = 0xF0F0F0;

// The fixture (2 in, 6 out) with MIDI from the host, its first output to the
// host's, the inputs left unconnected, the parameter table on the panel.
std::vector<uint8_t> RequestsProject()
{
    ProjectBuilder p;
    VstPluginRecord r;
    r.file = L"requests_fixture.so";
    r.panelRect = {10, 10, 990, 300};
    const int m = p.addVstPlugin(r, 2, 6);
    // MIDI In, Channel, MIDI Out, 2 inputs, 6 outputs, then the switches.
    p.plugs[(size_t)p.plug(m, 13)].pin.defaultText = L"1"; // MIDI Automation
    p.plugs[(size_t)p.plug(m, 14)].pin.defaultText = L"1"; // Controls On Panel
    p.plugs[(size_t)p.plug(m, 15)].pin.defaultText = L"0"; // Patch Bar On Panel
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(m, 0));
    p.connect(p.plug(m, 5), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader h;
    h.pluginId = L"QxVr";
    h.panelWidth = kWidth;
    h.panelHeight = kHeight;
    h.embeddedFiles.push_back({r.file, FileBytes(QX_HOSTED_FIXTURE)});
    SkinRecord skin;
    skin.images.push_back(SolidStrip(L"knob_sm", kKnob, kKnob, kKnobFrames, &KnobFrameColour, 0));
    h.skins.push_back(skin);
    return WriteProjectFile(h, p);
}

uint32_t At(const PanelImage& image, int32_t x, int32_t y)
{
    return image.pixels[(size_t)y * (size_t)image.width + (size_t)x] & 0xFFFFFF;
}

size_t Count(const PanelImage& image, uint32_t colour)
{
    return (size_t)std::count_if(image.pixels.begin(), image.pixels.end(),
                                 [&](uint32_t p) { return (p & 0xFFFFFF) == colour; });
}

// The table's knobs top to bottom (rows by name: "Cutoff", "Reso"): the
// top-left corner of each and the frame it shows.
struct Knob
{
    int32_t x = -1, y = -1, frame = -1;
};
std::vector<Knob> FindKnobs(const PanelImage& image)
{
    std::vector<Knob> found;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
        {
            const int32_t frame = KnobFrameOf(At(image, x, y));
            if (frame < 0)
                continue;
            bool known = false;
            for (const Knob& k : found)
                known = known || (x >= k.x && x < k.x + kKnob && y >= k.y && y < k.y + kKnob);
            if (!known)
                found.push_back({x, y, frame});
        }
    return found;
}

// The dialog's client area: the rows mostly of its face colour (a dialog
// is wider than 200 pixels; text elsewhere has a few such pixels at most).
struct Box
{
    int32_t left = -1, top = -1;
};
Box FaceBox(const PanelImage& image)
{
    Box b;
    for (int32_t y = 0; y < image.height && b.top < 0; ++y)
    {
        int32_t n = 0, first = -1;
        for (int32_t x = 0; x < image.width; ++x)
            if (At(image, x, y) == kDialogFace)
            {
                ++n;
                if (first < 0)
                    first = x;
            }
        if (n > 200)
            b = {first, y};
    }
    return b;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path);
    return {std::istreambuf_iterator<char>(f), {}};
}

class VstRequestsEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
        log = (fs::temp_directory_path() / ("qx_vst_requests_log_" + std::to_string(::getpid()))).string();
        fs::remove(log);
        ::setenv("QX_HOSTED_FIXTURE_LOG", log.c_str(), 1);
        packed = std::make_unique<PackedPlugin>(RequestsProject(), "requests");
        // The folder its embedded files are written to, inside the packed copy's own.
        data = fs::path(packed->path).replace_extension("");
        ASSERT_TRUE(plugin.load(packed->path)) << plugin.error();
        std::string error;
        ASSERT_TRUE(host.open(plugin.effect(), XvfbDisplay(), error)) << error;
        ASSERT_TRUE(IdleUntil(plugin.effect(), [&] {
            return capture() && (knobs = FindKnobs(image)).size() == 2;
        })) << "the table's two knobs never showed";
        // Room above the panel for dragging a knob up to its top.
        XMoveWindow(x.display, host.windowId(), 0, 500);
        XSync(x.display, False);
        idle(5);
        ::Window child = 0;
        XTranslateCoordinates(x.display, host.windowId(), DefaultRootWindow(x.display), 0, 0, &wx, &wy,
                              &child);
    }
    void TearDown() override
    {
        if (!x.display)
            return;
        host.close();
        plugin.unload();
        ::unsetenv("QX_HOSTED_FIXTURE_LOG");
        std::error_code ec;
        fs::remove(log, ec);
        XSetInputFocus(x.display, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(x.display, False);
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
    bool dialogShows() { return capture() && Count(image, kDialogFace) > 10000; }
    bool dialogGone() { return capture() && Count(image, kDialogFace) < 1000; }
    // Output 0's mean level over a render, the editor idled after every block.
    float LevelWith(const std::vector<MidiAt>& events, double seconds = 0.2)
    {
        double sum = 0;
        int64_t n = 0;
        RenderBlocks(plugin, events, RenderSettings{44100.0, 256, seconds},
                     [&](const float* const* out, int32_t, int32_t frames) {
                         for (int32_t i = 0; i < frames; ++i, ++n)
                             sum += out[0][i];
                         host.idle();
                     });
        return n ? (float)(sum / (double)n) : 0.0f;
    }
    // The middle of row r's knob and of its controller cell, on the screen.
    int32_t knobX(size_t r) const { return wx + knobs[r].x + kKnob / 2; }
    int32_t knobY(size_t r) const { return wy + knobs[r].y + kKnob / 2; }
    // The row's controller menu: "Edit..." (1) or "Clear" (2).
    void controllerMenu(size_t row, int item)
    {
        x.move(knobX(row) + kKnobToController, knobY(row));
        x.button(1, true);
        idle(10);
        x.move(knobX(row) + kKnobToController, knobY(row) + 20 * (item - 1));
        idle(3);
        x.button(1, false);
        idle(5);
    }
    // The module's menu: its last four entries "Load Bank", "Save Bank",
    // "Load Inst", "Save Inst"; Up from the end. The chooser then shows.
    void programMenu(int fromEnd)
    {
        x.click(knobX(1) - 300, knobY(1), 3); // on the Reso row
        idle(10);
        for (int i = 0; i < fromEnd; ++i)
            x.tap(XK_Up);
        idle(3);
        x.tap(XK_Return);
        ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return dialogShows(); })) << "no chooser";
    }
    // Tab from the entries to the name box, the name in place of what it
    // holds, and Enter; a second Enter answers "replace it?" with yes.
    void answerChooser(const std::string& typed, bool confirm = false)
    {
        x.tap(XK_Tab);
        x.tap(XK_End);
        for (int i = 0; i < 40; ++i)
            x.tap(XK_BackSpace);
        x.type(typed);
        capture();
        const long typedFace = (long)Count(image, kDialogFace);
        x.tap(XK_Return);
        if (confirm)
        {
            // "Replace it?" over the chooser (far more than a caret's pixels
            // change): answered once it shows.
            ASSERT_TRUE(IdleUntil(plugin.effect(), [&] {
                return capture() && std::abs((long)Count(image, kDialogFace) - typedFace) > 200;
            })) << "no question";
            idle(3);
            x.tap(XK_Return);
        }
        ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return dialogGone(); })) << "the chooser stayed";
    }
    int32_t frameOf(size_t row)
    {
        capture();
        const std::vector<Knob> k = FindKnobs(image);
        return k.size() == 2 ? k[row].frame : -1;
    }

    TestDisplay x;
    std::string log;
    std::unique_ptr<PackedPlugin> packed;
    fs::path data;
    HostedPlugin plugin;
    X11EditorWindow host;
    PanelImage image;
    std::vector<Knob> knobs;
    int wx = 0, wy = 0;
};

MidiAt Cc(double seconds, uint8_t number, uint8_t value)
{
    MidiAt m;
    m.seconds = seconds;
    m.bytes[0] = 0xB0;
    m.bytes[1] = number;
    m.bytes[2] = value;
    return m;
}

} // namespace

TEST_F(VstRequestsEditor, EditAssignsAControllerThatThenMovesTheHostedParameterTheSoundAndTheRow)
{
    // Program "Init": Cutoff 0, so the first output is silent; CC 7 moves nothing yet.
    EXPECT_NEAR(LevelWith({Cc(0.01, 7, 64)}), 0.0f, 1e-4f);
    EXPECT_EQ(frameOf(0), 0);

    controllerMenu(0, 1); // "Edit..." on the Cutoff row
    ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return dialogShows(); }))
        << "Assign Controller did not show";
    // The face's first row is the frame's top; the client area starts 21
    // rows down (below the title bar). "CC" is the source list's second
    // row (the list at 25, 29 of the client area), then the controller
    // list's first row (at 182, 80), seven down, and OK.
    const Box face = FaceBox(image);
    const int32_t cx = wx + face.left, cy = wy + face.top + 21;
    x.click(cx + 25 + 20, cy + 29 + 1 + 15 + 7);
    idle(5);
    x.click(cx + 182 + 20, cy + 80 + 1 + 7);
    idle(5);
    x.tap(XK_Home);
    for (int i = 0; i < 7; ++i)
        x.tap(XK_Down);
    idle(5);
    // Enter is OK; its release is the dialog's too (the controller cell,
    // which has the focus again, opened its menu on it).
    x.tap(XK_Return);
    ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return dialogGone(); })) << "the dialog stayed";
    idle(10);
    EXPECT_TRUE(dialogGone()) << "a menu opened after the dialog";

    // CC 7 at 64 through the entry: 64 × 128 / 16256 on the hosted parameter.
    const float half = 64.0f * 128.0f / 16256.0f;
    const float level = LevelWith({Cc(0.01, 7, 64)});
    EXPECT_NEAR(level, half, 0.05f) << "the hosted plug-in's Cutoff is its output level";
    // The row hears of it on the GUI thread ("refr").
    EXPECT_TRUE(IdleUntil(plugin.effect(), [&] {
        return std::abs(frameOf(0) - (int)std::lround(half * (kKnobFrames - 1))) <= 1;
    })) << frameOf(0);
    EXPECT_EQ(frameOf(1), (int)std::lround(0.5 * (kKnobFrames - 1))) << "Reso untouched";

    // "Clear": CC 7 moves nothing any more.
    controllerMenu(0, 2);
    EXPECT_NEAR(LevelWith({Cc(0.01, 7, 127)}), half, 0.01f) << "stays where CC 7 left it";
    EXPECT_EQ(ReadAll(log), "") << "no file request on the way";
}

TEST_F(VstRequestsEditor, ThePluginsFileRequestWaitsForTheDrawnChooser)
{
    std::ofstream(data / "take.wav") << "x";
    // The user, on a connection of their own, while the host's GUI thread
    // waits inside the plug-in's call: the chooser's entries have the focus,
    // Tab goes to the name, then the name and Enter.
    std::atomic<bool> answered{false};
    std::thread user([&] {
        TestDisplay own;
        X11EditorWindow* const shown = &host;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end)
        {
            std::vector<uint32_t> px = own.capture(shown->windowId(), kWidth, kHeight);
            if (std::count(px.begin(), px.end(), kDialogFace) > 10000)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        own.tap(XK_Tab);
        for (KeySym k : {XK_t, XK_a, XK_k, XK_e, XK_period, XK_w, XK_a, XK_v})
            own.tap(k);
        own.tap(XK_Return);
        answered = true;
    });
    // Reso's knob dragged to the top: the fixture asks inside that change.
    x.move(knobX(1), knobY(1));
    x.button(1, true);
    for (int step = 1; step <= 12 && !answered; ++step)
    {
        x.move(knobX(1), knobY(1) - 25 * step);
        idle(2);
    }
    x.button(1, false);
    user.join();
    idle(10);
    const std::string path = (data / "take.wav").string();
    EXPECT_EQ(ReadAll(log), "file 1 " + path.substr(0, 63) + "\n")
        << "answered 1 with the chosen file, cut to the fixture's 64 bytes";
    EXPECT_TRUE(dialogGone());
    // The host's calls go on as before.
    EXPECT_NEAR(LevelWith({}), 0.0f, 1e-4f);
}

TEST_F(VstRequestsEditor, SaveBankThenLoadBankFromTheMenuRestoresTheParameters)
{
    auto menu = [&](int fromEnd) { programMenu(fromEnd); };
    auto answer = [&](const char* typed) { answerChooser(typed); };
    const int32_t cutoff = frameOf(0), reso = frameOf(1);
    menu(3); // "Save Bank"
    answer("bank");
    ASSERT_TRUE(fs::exists(data / "bank.fxb"));
    EXPECT_EQ(fs::file_size(data / "bank.fxb"), 156u + 8u * (56u + 2u * 4u));

    // Cutoff turned up with the knob: the sound follows.
    x.move(knobX(0), knobY(0));
    x.button(1, true);
    for (int step = 1; step <= 10; ++step)
    {
        x.move(knobX(0), knobY(0) - 4 * step);
        idle(2);
    }
    x.button(1, false);
    idle(5);
    ASSERT_GT(frameOf(0), cutoff);
    EXPECT_GT(LevelWith({}), 0.05f);

    menu(4); // "Load Bank"
    answer("bank.fxb");
    EXPECT_TRUE(IdleUntil(plugin.effect(), [&] { return frameOf(0) == cutoff; })) << frameOf(0);
    EXPECT_EQ(frameOf(1), reso);
    EXPECT_NEAR(LevelWith({}), 0.0f, 1e-4f);

    // The same through "Save Inst" and "Load Inst" for the current program.
    menu(1);
    answer("inst");
    ASSERT_TRUE(fs::exists(data / "inst.fxp"));
    EXPECT_EQ(fs::file_size(data / "inst.fxp"), 56u + 2u * 4u);
}

TEST_F(VstRequestsEditor, ABankSavedAndLoadedByFullPathOutsideTheDataFolderAndNoOtherFileReplaced)
{
    // The user's own folder (typed into the chooser: lower case, digits, "/.-").
    const fs::path mine = "/tmp/qxvstbanks-" + std::to_string(::getpid());
    fs::remove_all(mine);
    fs::create_directories(mine);
    struct Gone
    {
        fs::path p;
        ~Gone() { fs::remove_all(p); }
    } gone{mine};
    const int32_t cutoff = frameOf(0);

    programMenu(3); // "Save Bank"
    answerChooser((mine / "mine").string());
    ASSERT_TRUE(fs::exists(mine / "mine.fxb")) << "the extension added, the full path kept";
    EXPECT_EQ(fs::file_size(mine / "mine.fxb"), 156u + 8u * (56u + 2u * 4u));
    EXPECT_FALSE(fs::exists(data / "mine.fxb"));

    // Cutoff turned up, then the bank loaded back from there.
    x.move(knobX(0), knobY(0));
    x.button(1, true);
    for (int step = 1; step <= 10; ++step)
    {
        x.move(knobX(0), knobY(0) - 4 * step);
        idle(2);
    }
    x.button(1, false);
    idle(5);
    ASSERT_GT(frameOf(0), cutoff);
    programMenu(4); // "Load Bank"
    answerChooser((mine / "mine.fxb").string());
    EXPECT_TRUE(IdleUntil(plugin.effect(), [&] { return frameOf(0) == cutoff; })) << frameOf(0);
    EXPECT_NEAR(LevelWith({}), 0.0f, 1e-4f);

    // A save over the user's text file, and over a link to their bank,
    // confirmed in the chooser: neither is replaced, and one message says why.
    std::ofstream(mine / "notes.txt") << "the user's notes";
    fs::copy_file(mine / "mine.fxb", mine / "victim.fxb");
    const std::vector<uint8_t> victim = [&] {
        std::ifstream f(mine / "victim.fxb", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }();
    fs::create_symlink(mine / "victim.fxb", mine / "link.fxb");
    const struct
    {
        const char* name;
        const char* reason;
    } refused[] = {
        {"notes.txt", "the file there is not a bank or program file and was left as it is"},
        {"link.fxb", "the name is a link, which is not written through"},
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.name);
        StderrCapture err;
        programMenu(3);
        answerChooser((mine / r.name).string(), true);
        const std::string want = "Couldn't write file: " + (mine / r.name).string() + ": " + r.reason;
        EXPECT_TRUE(IdleUntil(plugin.effect(), [&] { return err.text().find(want) != std::string::npos; }));
        idle(10);
        EXPECT_EQ(err.text().find(want), err.text().rfind(want)) << "once";
        EXPECT_NE(err.text().find(want), std::string::npos) << err.text();
    }
    EXPECT_EQ(ReadAll((mine / "notes.txt").string()), "the user's notes");
    std::ifstream f(mine / "victim.fxb", std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {}), victim);
    EXPECT_TRUE(fs::is_symlink(mine / "link.fxb"));
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(mine))
        entries += e.path().filename().string().find(".tmp") == std::string::npos;
    EXPECT_EQ(entries, 4u) << "no temporary left beside them";
}
