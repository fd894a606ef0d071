// A hosted VST 2 plug-in's panel in the packed plug-in's editor, in a real
// X11 window: a plug-in with an editor opens it inside the editor's window
// as a real X11 child and closes it before that window goes; a plug-in
// without one, or whose editor does not open, gets the parameter table,
// whose knob changes the plug-in's parameter and sound and follows changes
// the plug-in makes; a plug-in that does not load shows "LOAD ERROR".
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "editor/controls_project.h"
#include "editor/editor_rig.h"
#include "qx_vst/controls/hosts/vst_editor_client.h"
#include "qx_vst/controls/hosts/vst_plugin_panel.h"
#include "qx_vst/document/vst_plugin/vst_plugin_doc.h"
#include "qx_vst/panel/patch_automation_decorator.h"
#include "qx_vst/panel/views.h"
#include "qx_vst/platform/window/window.h"
#include "qx_vst/registry/module_registry.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "vst_hosting/packed_vst_project.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, MIDI = qx::DT_MIDI;
constexpr uint32_t kEditorFace = 0x3060C0;
constexpr int32_t kPanelWidth = 1000, kPanelHeight = 360;
constexpr int32_t kTableKnob = 20;
// The module's frame on the panel.
const std::array<int32_t, 4> kModuleRect{20, 30, 300, 240};

std::string Fixture(int mode)
{
    return std::string(QX_HOSTED_EDITOR_DIR) + "/qx_hosted_editor" + std::to_string(mode) + ".so";
}

// One "VST Plugin" module hosting `file` (embedded when it exists), MIDI
// from the host, its output to the host's first output, shown on the panel.
std::vector<uint8_t> PanelProject(const std::string& library, const std::wstring& file, bool patchBar = true,
                                  int inputs = 0, int outputs = 1)
{
    ProjectBuilder p;
    VstPluginRecord r;
    r.file = file;
    r.panelRect = kModuleRect;
    const int m = p.addVstPlugin(r, inputs, outputs);
    // Plugs: MIDI In, Channel, MIDI Out, the inputs, the outputs, then the five switches.
    const int switches = 3 + inputs + outputs;
    p.plugs[(size_t)p.plug(m, switches + 3)].pin.defaultText = L"1"; // Controls On Panel
    p.plugs[(size_t)p.plug(m, switches + 4)].pin.defaultText = patchBar ? L"1" : L"0";
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(m, 0));
    p.connect(p.plug(m, 3 + inputs), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader h;
    h.pluginId = L"QxVp";
    h.panelWidth = kPanelWidth;
    h.panelHeight = kPanelHeight;
    if (!library.empty())
        h.embeddedFiles.push_back({file, FileBytes(library)});
    SkinRecord skin;
    skin.images.push_back(SolidStrip(L"knob_sm", kTableKnob, kTableKnob, kKnobFrames, &KnobFrameColour, 0));
    h.skins.push_back(skin);
    return WriteProjectFile(h, p);
}

uint32_t At(const PanelImage& image, int32_t x, int32_t y)
{
    return image.pixels[(size_t)y * (size_t)image.width + (size_t)x] & 0xFFFFFF;
}

struct Box
{
    int32_t left = -1, top = -1, right = -1, bottom = -1;
    bool found() const { return left >= 0; }
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
};

template <class Match> Box FindBox(const PanelImage& image, Match match, int32_t fromY = 0)
{
    Box b;
    for (int32_t y = fromY; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            if (match(At(image, x, y)))
            {
                if (!b.found())
                    b = {x, y, x + 1, y + 1};
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x + 1);
                b.bottom = std::max(b.bottom, y + 1);
            }
    return b;
}

// The table's knobs, top to bottom: rows sorted by name ("Level", "Note").
struct Knobs
{
    Box level, note;
    int32_t levelFrame = -1, noteFrame = -1;
};
Knobs FindKnobs(const PanelImage& image)
{
    Knobs k;
    const auto isKnob = [](uint32_t p) { return KnobFrameOf(p) >= 0; };
    k.level = FindBox(image, isKnob);
    if (!k.level.found())
        return k;
    // The first knob ends where its rows of knob pixels end.
    int32_t end = k.level.top;
    while (end < image.height && isKnob(At(image, k.level.left + 2, end)))
        ++end;
    k.level.bottom = end;
    k.level.right = k.level.left + kTableKnob;
    k.levelFrame = KnobFrameOf(At(image, k.level.left + 2, k.level.top + 2));
    k.note = FindBox(image, isKnob, end + 1);
    if (k.note.found())
        k.noteFrame = KnobFrameOf(At(image, k.note.left + 2, k.note.top + 2));
    return k;
}

std::string ReadLog(const std::string& path)
{
    std::ifstream f(path);
    return {std::istreambuf_iterator<char>(f), {}};
}

class VstPanelEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
        log = (fs::temp_directory_path() / ("qx_vst_panel_log_" + std::to_string(::getpid()))).string();
        fs::remove(log);
        ::setenv("QX_HOSTED_EDITOR_LOG", log.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("QX_HOSTED_EDITOR_LOG");
        std::error_code ec;
        fs::remove(log, ec);
    }
    // Plays `seconds`, idling the editor after every block (a host's GUI
    // and audio calls in turn); `each` runs after the idle with the block's
    // number; the output's RMS per block is kept.
    void Play(HostedPlugin& p, X11EditorWindow& host, double seconds, const std::vector<MidiAt>& midi,
              const std::function<void(int)>& each)
    {
        int block = 0;
        RenderBlocks(p, midi, RenderSettings{44100.0, 256, seconds},
                     [&](const float* const* out, int32_t, int32_t n) {
                         double sum = 0;
                         for (int32_t i = 0; i < n; ++i)
                             sum += (double)out[0][i] * out[0][i];
                         rms.push_back(n ? (float)std::sqrt(sum / n) : 0.0f);
                         host.idle();
                         each(block++);
                     });
    }
    float MeanRms(size_t from, size_t to) const
    {
        double s = 0;
        for (size_t i = from; i < to && i < rms.size(); ++i)
            s += rms[i];
        return to > from ? (float)(s / (double)(to - from)) : 0.0f;
    }

    // The project packed, loaded through its entry and its editor opened in
    // a real top-level window; what an earlier call opened goes first.
    ::testing::AssertionResult OpenEditor(const std::vector<uint8_t>& project)
    {
        window.reset();
        plugin.reset();
        packed.reset();
        packed = std::make_unique<PackedPlugin>(project, "panel");
        plugin = std::make_unique<HostedPlugin>();
        if (!plugin->load(packed->path))
            return ::testing::AssertionFailure() << plugin->error();
        window = std::make_unique<X11EditorWindow>();
        std::string error;
        if (!window->open(plugin->effect(), XvfbDisplay(), error))
            return ::testing::AssertionFailure() << error;
        return ::testing::AssertionSuccess();
    }

    TestDisplay x;
    std::string log;
    std::vector<float> rms;
    std::unique_ptr<PackedPlugin> packed;
    std::unique_ptr<HostedPlugin> plugin;
    std::unique_ptr<X11EditorWindow> window;
};

} // namespace

TEST_F(VstPanelEditor, TheEditorOpensAsARealChildOfTheEditorWindowAndClosesBeforeItGoes)
{
    ASSERT_TRUE(OpenEditor(PanelProject(Fixture(1), L"panel_editor.so")));
    HostedPlugin& p = *plugin;
    X11EditorWindow& host = *window;
    PanelImage image;
    Box face;
    ASSERT_TRUE(IdleUntil(p.effect(), [&] {
        return host.capture(image) &&
               (face = FindBox(image, [](uint32_t c) { return c == kEditorFace; })).found();
    })) << "the plug-in's editor never showed";
    // Its size is the plug-in's editor rectangle, inside the module's frame.
    EXPECT_EQ(face.width(), 200);
    EXPECT_EQ(face.height(), 120);
    EXPECT_GE(face.left, kModuleRect[0]);
    EXPECT_GE(face.top, kModuleRect[1]);
    EXPECT_FALSE(FindKnobs(image).level.found()) << "no parameter table beside the editor";

    // The plug-in's window lies below the editor's window on the server, in
    // the real child made for it: editor window > runtime's window > made > plug-in's.
    std::vector<::Window> all;
    x.windowsUnder(host.windowId(), all);
    ::Window own = 0;
    for (::Window w : all)
    {
        XWindowAttributes a{};
        if (XGetWindowAttributes(x.display, w, &a) && a.width == 200 && a.height == 120 &&
            a.map_state == IsViewable)
        {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            XQueryTree(x.display, w, &root, &parent, &children, &n);
            if (children)
                XFree(children);
            if (n == 0)
                own = w;
        }
    }
    ASSERT_NE(own, 0u) << "the plug-in's own window is not inside the editor's";
    int rx = 0, ry = 0;
    ::Window dummy = 0;
    XTranslateCoordinates(x.display, own, host.windowId(), 0, 0, &rx, &ry, &dummy);
    EXPECT_EQ(rx, face.left);
    EXPECT_EQ(ry, face.top);
    // The runtime's idle timer passes effEditIdle on while the editor is open.
    EXPECT_TRUE(IdleUntil(p.effect(), [&] { return ReadLog(log).find("idle") != std::string::npos; }))
        << "effEditIdle never reached the plug-in";

    // The sound goes on with the editor open.
    Play(p, host, 0.3, {}, [](int) {});
    EXPECT_NEAR(MeanRms(10, rms.size()), 0.5f / std::sqrt(2.0f), 0.02f);

    p.dispatch(qx::vst2::effEditClose);
    XSync(x.display, False);
    EXPECT_EQ(ReadLog(log), "open\nidle\nclose parent=alive\n")
        << "effEditClose reached the plug-in once, while the window it was given still existed";
    EXPECT_TRUE(IdleUntil(p.effect(), [&] {
        std::vector<::Window> left;
        x.windowsUnder(host.windowId(), left);
        return left.empty();
    })) << "every window inside the editor is gone with it";

    // Opened again, the panel shows the editor again (not "open elsewhere").
    ASSERT_EQ(p.dispatch(qx::vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(host.windowId())), 1);
    EXPECT_TRUE(IdleUntil(p.effect(), [&] {
        return host.capture(image) && FindBox(image, [](uint32_t c) { return c == kEditorFace; }).found();
    }));
    host.close();
    EXPECT_EQ(ReadLog(log), "open\nidle\nclose parent=alive\nopen\nclose parent=alive\n");
}

TEST_F(VstPanelEditor, UnloadingThePluginWithTheEditorOpenClosesTheEditorFirst)
{
    // The effect goes (the module and its plug-in with it) while the
    // hosted editor is open: effEditClose still finds its window.
    auto copy = std::make_unique<PackedPlugin>(PanelProject(Fixture(1), L"panel_editor.so"), "panel");
    {
        HostedPlugin p;
        ASSERT_TRUE(p.load(copy->path)) << p.error();
        const ::Window parent = x.makeParent(kPanelWidth, kPanelHeight);
        ASSERT_EQ(p.dispatch(qx::vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
        ASSERT_TRUE(IdleUntil(p.effect(), [&] { return ReadLog(log).find("idle") != std::string::npos; }));
        // The host closes the effect without closing its editor first.
        p.unload();
        XDestroyWindow(x.display, parent);
        XSync(x.display, False);
    }
    EXPECT_EQ(ReadLog(log), "open\nidle\nclose parent=alive\n");
}

TEST_F(VstPanelEditor, APluginWithoutAnEditorOrWhoseEditorDoesNotOpenGetsTheParameterTable)
{
    for (int mode : {0, 2})
    {
        SCOPED_TRACE(mode);
        rms.clear();
        ASSERT_TRUE(OpenEditor(PanelProject(Fixture(mode), L"panel_fixture.so")));
        HostedPlugin& p = *plugin;
        X11EditorWindow& host = *window;
        PanelImage image;
        Knobs k;
        ASSERT_TRUE(IdleUntil(p.effect(), [&] {
            return host.capture(image) && (k = FindKnobs(image)).note.found();
        })) << "the table's two knobs never showed";
        EXPECT_NEAR(k.levelFrame, (kKnobFrames - 1) / 2, 1) << "Level starts at 0.5";
        EXPECT_EQ(k.noteFrame, 0);
        std::vector<::Window> all;
        x.windowsUnder(host.windowId(), all);
        for (::Window w : all)
        {
            XWindowAttributes a{};
            XGetWindowAttributes(x.display, w, &a);
            EXPECT_FALSE(a.width == 200 && a.height == 120 && a.map_state == IsViewable)
                << "no editor window was left where the table is";
        }
        host.close();
        EXPECT_EQ(ReadLog(log), "") << "the fixture's own editor never opened";
    }
}

TEST_F(VstPanelEditor, TheTableKnobSetsTheHostedParameterAndItsSoundAndFollowsThePlugin)
{
    ASSERT_TRUE(OpenEditor(PanelProject(Fixture(0), L"panel_fixture.so")));
    HostedPlugin& p = *plugin;
    X11EditorWindow& host = *window;
    PanelImage image;
    Knobs k;
    ASSERT_TRUE(
        IdleUntil(p.effect(), [&] { return host.capture(image) && (k = FindKnobs(image)).note.found(); }));
    int wx = 0, wy = 0;
    ::Window child = 0;
    XTranslateCoordinates(x.display, host.windowId(), DefaultRootWindow(x.display), 0, 0, &wx, &wy, &child);
    const int kx = wx + k.level.left + kTableKnob / 2, ky = wy + k.level.top + kTableKnob / 2;

    // Level 0.5 plays; the user drags the Level knob down; a note-on (60)
    // makes the plug-in set "Note" from its processing thread.
    Knobs after;
    Play(p, host, 1.2, {{0.8, {0x90, 60, 100}}, {0.9, {0x80, 60, 0}}}, [&](int block) {
        if (block == 40)
        {
            x.move(kx, ky);
            x.button(1, true);
        }
        if (block > 40 && block <= 60)
            x.move(kx, ky + 2 * (block - 40));
        if (block == 61)
            x.button(1, false);
        if (block == 200)
            host.capture(image), after = FindKnobs(image);
    });
    ASSERT_GT(rms.size(), 200u);
    EXPECT_EQ(ReadLog(log), "note\n") << "the note reached the hosted plug-in";
    const float before = MeanRms(10, 40), dragged = MeanRms(100, 140);
    EXPECT_NEAR(before, 0.5f / std::sqrt(2.0f), 0.02f);
    EXPECT_LT(dragged, before * 0.8f) << "the knob turned the hosted plug-in's level down";
    ASSERT_TRUE(after.note.found());
    EXPECT_LT(after.levelFrame, k.levelFrame) << "the knob shows the lower level";
    // The knob's frame is the plug-in's value (its getParameter) as heard.
    EXPECT_NEAR((float)after.levelFrame / (kKnobFrames - 1), dragged * std::sqrt(2.0f), 0.05f);
    // The plug-in changed "Note" on its processing thread; the module's next
    // idle tick (the runtime's timer, wall-clock paced) tells the row.
    const int expected = (int)std::lround(60.0 / 127.0 * (kKnobFrames - 1));
    EXPECT_TRUE(IdleUntil(p.effect(), [&] {
        return host.capture(image) && std::abs(FindKnobs(image).noteFrame - expected) <= 1;
    })) << "the plug-in's own change never moved the Note row";
    host.close();
}

TEST_F(VstPanelEditor, AChangeThePluginMakesOnTheHostsAudioThreadMovesItsRowOnTheGuiThread)
{
    ASSERT_TRUE(OpenEditor(PanelProject(Fixture(0), L"panel_fixture.so")));
    HostedPlugin& p = *plugin;
    X11EditorWindow& host = *window;
    PanelImage image;
    ASSERT_TRUE(IdleUntil(p.effect(), [&] { return host.capture(image) && FindKnobs(image).note.found(); }));
    // The host's audio thread plays a note (100) at about real-time pace
    // while its GUI thread idles the editor.
    std::thread audio([&] {
        RenderBlocks(p, {{0.2, {0x90, 100, 90}}, {0.3, {0x80, 100, 0}}}, RenderSettings{44100.0, 256, 0.8},
                     [](const float* const*, int32_t, int32_t) {
                         std::this_thread::sleep_for(std::chrono::microseconds(2500));
                     });
    });
    const int expected = (int)std::lround(100.0 / 127.0 * (kKnobFrames - 1));
    const bool moved = IdleUntil(
        p.effect(),
        [&] { return host.capture(image) && std::abs(FindKnobs(image).noteFrame - expected) <= 1; }, 4000);
    audio.join();
    EXPECT_TRUE(moved) << "the Note row never showed the plug-in's change";
    EXPECT_EQ(ReadLog(log), "note\n");
    host.close();
}

TEST_F(VstPanelEditor, APluginThatDoesNotLoadShowsLoadErrorAndThePatchStillPlays)
{
    // The project names a plug-in it does not carry.
    StderrCapture messages;
    ASSERT_TRUE(OpenEditor(PanelProject("", L"missing_plugin.so")));
    HostedPlugin& p = *plugin;
    X11EditorWindow& host = *window;
    PanelImage image;
    constexpr uint32_t kLoadErrorPixel = 0xFF2800; // COLORREF 0x0028FF
    Box text;
    EXPECT_TRUE(IdleUntil(p.effect(), [&] {
        return host.capture(image) &&
               (text = FindBox(image, [](uint32_t c) { return c == kLoadErrorPixel; })).found();
    })) << "no LOAD ERROR text";
    EXPECT_GE(text.top, kModuleRect[1] + 20) << "drawn at y 20 of the module's box";
    EXPECT_FALSE(FindKnobs(image).level.found()) << "no panel for a plug-in that is not there";
    Play(p, host, 0.2, {}, [](int) {});
    EXPECT_FLOAT_EQ(MeanRms(0, rms.size()), 0.0f);
    host.close();
}

// Debian's Linux plug-ins on the panel: each shows its own editor inside the
// editor's window, or (when it opens none there) the parameter table.
TEST_F(VstPanelEditor, DebiansPluginsShowTheirEditorOrTheTable)
{
    struct Peer
    {
        const char* path;
        int inputs, outputs;
    };
    for (const Peer& peer :
         {Peer{"/usr/lib/lxvst/DragonflyRoomReverb-vst.so", 2, 2}, Peer{"/usr/lib/vst/amsynth_vst.so", 0, 2},
          Peer{"/usr/lib/vst/Kars-vst.so", 0, 1}, Peer{"/usr/lib/vst/ZynAlienWah.so", 2, 2}})
    {
        SCOPED_TRACE(peer.path);
        if (!fs::exists(peer.path))
            continue;
        ASSERT_TRUE(OpenEditor(PanelProject(peer.path, fs::path(peer.path).filename().wstring(), true,
                                            peer.inputs, peer.outputs)));
        HostedPlugin& p = *plugin;
        X11EditorWindow& host = *window;
        PanelImage image;
        // Windows the plug-in made: anything below the real child made for it
        // (editor window > runtime's window > made > the plug-in's).
        const auto pluginWindows = [&] {
            const ::Window runtime = x.firstChild(host.windowId());
            std::vector<::Window> all;
            if (runtime)
                for (::Window made = x.firstChild(runtime); made; made = 0)
                    x.windowsUnder(made, all);
            return all.size();
        };
        bool editor = false, table = false;
        IdleUntil(
            p.effect(),
            [&] {
                editor = pluginWindows() > 0;
                table = host.capture(image) && FindKnobs(image).level.found();
                return editor || table;
            },
            4000);
        std::printf("%s: %s\n", peer.path, editor ? "own editor" : table ? "parameter table" : "nothing");
        EXPECT_TRUE(editor || table);
        p.dispatch(qx::vst2::effEditClose);
        EXPECT_TRUE(IdleUntil(p.effect(), [&] { return x.childCount(host.windowId()) == 0; }))
            << "the plug-in's windows went with the editor";
        host.close();
    }
}

// The panel built in this process on a real X11 host: the real child the
// editor lives in follows its visual when the panel moves, is hidden while
// the visual has no visible area, and the plug-in's editor is closed before
// that child goes when the panel is deleted.
TEST_F(VstPanelEditor, TheEditorsWindowMovesAndHidesWithItsVisualAndClosesBeforeItGoes)
{
    std::unique_ptr<qx::Ctl_VST_Plugin> module(
        dynamic_cast<qx::Ctl_VST_Plugin*>(qx::ModuleRegistry::instance().CreateDocModule(L"VST Plugin")));
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(module->Load(fs::path(Fixture(1)).wstring()));
    const ::Window parent = x.makeParent(500, 400);
    auto view = std::make_unique<qx::CQuillexViewVST>();
    view->setParentWindow(parent);
    auto* target = new qx::CGroupStack();
    view->AddOwnedChild(target);
    qx::GuiPinMap pins;
    module->CreateVisual(target, pins);
    view->setRect({0, 0, 500, 400});
    ASSERT_TRUE(view->OpenWindow()) << view->openError();
    qx::platform::WindowHost* host = view->getWindowHost();
    host->Pump();
    auto* automation = dynamic_cast<qx::PatchAutomationDecorator_ui*>(target->getItems().at(0).visual);
    ASSERT_NE(automation, nullptr);
    qx::CControlClient_vst2* client = nullptr;
    qx::ScrollDecorator* scroll = nullptr;
    for (const auto& item : dynamic_cast<qx::CGroup*>(automation->getChild())->getItems())
        if ((scroll = dynamic_cast<qx::ScrollDecorator*>(item.visual)))
            if (auto* slot = dynamic_cast<qx::VstEditorSlot*>(scroll->getContent()))
                client = dynamic_cast<qx::CControlClient_vst2*>(slot->getChild());
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->isEditorShown());
    ASSERT_NE(client->getNativeChild(), nullptr);
    const ::Window made = (::Window)client->getNativeChild()->nativeId();
    const auto placeOf = [&](::Window w) {
        int rx = 0, ry = 0;
        ::Window dummy = 0;
        XTranslateCoordinates(x.display, w, parent, 0, 0, &rx, &ry, &dummy);
        return std::pair<int, int>{rx, ry};
    };
    const auto mapped = [&](::Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(x.display, w, &a) && a.map_state != IsUnmapped;
    };
    ASSERT_TRUE(IdleUntil(module->getWrapper().effect(), [&] { return x.childCount(made) == 1; }))
        << "the plug-in's window inside the real child";
    const ::Window own = x.firstChild(made);
    const auto start = placeOf(own);
    const qx::platform::Point virtualAt = client->getWnd().clientToScreen({0, 0});
    EXPECT_EQ(start, (std::pair<int, int>{virtualAt.x, virtualAt.y})) << "at its visual's place";

    // The panel moves by (30, 20) (and is laid out again): the real child
    // follows on the next pump.
    const qx::platform::Rect r = automation->getRect();
    automation->setRect(r.movedTo(r.left + 30, r.top + 20));
    host->Pump();
    XSync(x.display, False);
    const qx::platform::Point movedAt = client->getWnd().clientToScreen({0, 0});
    EXPECT_GE(movedAt.x, virtualAt.x + 30);
    EXPECT_GE(movedAt.y, virtualAt.y + 20);
    EXPECT_EQ(placeOf(own), (std::pair<int, int>{movedAt.x, movedAt.y})) << "followed its visual";
    EXPECT_TRUE(mapped(made));
    // The scroll window around it left with no room: hidden, then shown again.
    const qx::platform::Rect s = scroll->getRect();
    scroll->setRect({s.left, s.top, s.left, s.top});
    host->Pump();
    XSync(x.display, False);
    EXPECT_FALSE(mapped(made)) << "hidden with its visual";
    scroll->setRect(s);
    host->Pump();
    XSync(x.display, False);
    EXPECT_TRUE(mapped(made)) << "shown again";

    // The panel goes (a rebuild, the editor closing): effEditClose first.
    view->Close();
    view.reset();
    EXPECT_EQ(ReadLog(log).rfind("close parent=alive\n"), ReadLog(log).size() - 19);
    EXPECT_FALSE(module->getWrapper().isEditorOpen());
    module.reset();
    XDestroyWindow(x.display, parent);
    XSync(x.display, False);
}
