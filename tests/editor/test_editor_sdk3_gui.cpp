// Newer-interface module faces in the packed plug-in's editor, in a real
// X11 window: the test library's "QX Test Face" paints on the panel's
// pixels and a click on it changes its pin and the sound; "QX Test Window"
// opens an X11 window of its own inside a real child window of the editor,
// which goes when the editor closes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "editor/editor_rig.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/image_compare.h"
#include "shell/sdk3_project.h"
#include "support/project_builder.h"
#include "tools/png_io.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, FLOAT = qx::DT_FLOAT;
constexpr uint32_t kFaceOff = 0x202080, kFaceOn = 0xE0A020, kFaceEdge = 0xFFFFFF;

std::string BuildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path().string(); }

LibraryModuleRecord Described(const wchar_t* id, int32_t graphicsApi, bool levelPin)
{
    LibraryModuleRecord r;
    r.id = id;
    r.name = id;
    r.flags = 0x180; // shown on the panel
    r.dspPins = PinRecordsOf<PinRecord>(Sdk3DspPins(id));
    if (levelPin)
        r.guiPins = PinRecordsOf<PinRecord>(Sdk3GuiPins());
    r.graphicsApi = graphicsApi;
    r.file = kSdk3Library;
    r.gui = true;
    return r;
}

// A newer-interface module at its panel rectangle; its audio out on output `out`.
int AddModule(ProjectBuilder& p, const wchar_t* id, bool levelPin, std::array<int32_t, 4> rect)
{
    std::vector<BuilderPin> pins;
    if (levelPin)
        pins.push_back({OUT, FLOAT, L""});
    pins.push_back({OUT, AUDIO, L""});
    const int m = p.add(id, pins, 0, "CUG2");
    if (levelPin)
    {
        // The GUI pin: flagged as one, with its own id 0 beside the DSP pin 0.
        p.plugs[(size_t)p.plug(m, 0)].pin.flags |= qx::IO_UI_COMMUNICATION;
        p.plugs[(size_t)p.plug(m, 1)].pin.pinId = 0;
    }
    p.modules[(size_t)m].tail = [rect](ProjectWriter& w) { w.cug2Tail(rect); };
    return m;
}

// A newer-interface module of the test library on the panel.
struct Placed
{
    const wchar_t* id;
    int32_t graphicsApi;
    bool levelPin;
    std::array<int32_t, 4> rect;
};
const std::vector<Placed> kFaceAndWindow = {{L"QX Test Face", 2, true, {40, 30, 120, 90}},
                                            {L"QX Test Window", 1, false, {160, 30, 260, 110}}};

// The modules as the project carries them; the first one's audio on output 0.
class Packed
{
public:
    explicit Packed(const std::vector<Placed>& placed = kFaceAndWindow)
    {
        static int counter = 0;
        path = (fs::temp_directory_path() /
                ("qx_sdk3_gui_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".so"))
                   .string();
        ProjectBuilder p;
        for (size_t k = 0; k < placed.size(); ++k)
        {
            const int m = AddModule(p, placed[k].id, placed[k].levelPin, placed[k].rect);
            if (k == 0)
                p.connect(p.plug(m, placed[k].levelPin ? 1 : 0), p.boundary(0, OUT, AUDIO).second);
        }
        // A patch manager of its own: its automator services the GUI's queue.
        p.hostControlParameter(0, 21, L"Polyphony", 6, 1, 128);
        ProjectFileHeader h;
        h.pluginId = L"QxG3";
        h.panelWidth = 320;
        h.panelHeight = 200;
        h.embeddedFiles.push_back({kSdk3Library, Sdk3LibraryBytes()});
        h.descriptions = [placed](ProjectWriter& w) {
            for (const Placed& m : placed)
                w.libraryModule(Described(m.id, m.graphicsApi, m.levelPin));
        };
        qx::pack::PackProject(BuildDir() + "/qx_vst/shell/qx_vst.so", WriteProjectFile(h, p), path);
    }
    ~Packed()
    {
        std::error_code ec;
        fs::remove(path, ec);
        fs::remove_all(fs::path(path).replace_extension(""), ec);
    }
    std::string path;
};

// The face's box in the image: the white frame round pixels of one of its
// colours; empty when it is not there.
struct Box
{
    int32_t left = -1, top = -1, right = -1, bottom = -1;
    bool found() const { return left >= 0; }
};
Box FindFace(const PanelImage& image)
{
    Box b;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
        {
            const uint32_t p = image.pixels[(size_t)y * (size_t)image.width + (size_t)x] & 0xFFFFFF;
            if (p != kFaceOff && p != kFaceOn)
                continue;
            if (!b.found())
                b = {x, y, x + 1, y + 1};
            b.left = std::min(b.left, x);
            b.top = std::min(b.top, y);
            b.right = std::max(b.right, x + 1);
            b.bottom = std::max(b.bottom, y + 1);
        }
    return b;
}
uint32_t At(const PanelImage& image, int32_t x, int32_t y)
{
    return image.pixels[(size_t)y * (size_t)image.width + (size_t)x] & 0xFFFFFF;
}

class Sdk3Editor : public ::testing::Test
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

TEST_F(Sdk3Editor, TheFaceIsPaintedAndAClickSetsItsPinAndTheSound)
{
    Packed packed;
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    X11EditorWindow host;
    std::string error;
    ASSERT_TRUE(host.open(p.effect(), XvfbDisplay(), error)) << error;
    PanelImage image;
    Box face;
    ASSERT_TRUE(IdleUntil(p.effect(), [&] { return host.capture(image) && (face = FindFace(image)).found(); }))
        << "the face is painted";
    // It fills its panel rectangle (40, 30)-(120, 90): a white frame round the dark face.
    EXPECT_EQ(face.left, 41);
    EXPECT_EQ(face.top, 31);
    EXPECT_EQ(face.right, 119);
    EXPECT_EQ(face.bottom, 89);
    EXPECT_EQ(At(image, 40, 30), kFaceEdge);
    EXPECT_EQ(At(image, 119, 89), kFaceEdge);
    EXPECT_EQ(At(image, 39, 29), 0u) << "nothing painted outside it";
    EXPECT_EQ(At(image, 120, 90), 0u);
    // The whole panel against its reference (QX_UPDATE_REFERENCES=1 writes it; check it by eye).
    const std::string reference = std::string(QX_SOURCE_DIR) + "/tests/editor/reference/sdk3_face.png";
    const qx::platform::PixelSurface surface = SurfaceOf(image.pixels, image.width, image.height);
    if (std::getenv("QX_UPDATE_REFERENCES"))
    {
        ASSERT_TRUE(qx::png::WritePng(reference, surface));
    }
    EXPECT_TRUE(MatchesReference("sdk3_face", surface, reference));

    int wx = 0, wy = 0;
    ::Window child = 0;
    XTranslateCoordinates(x.display, host.windowId(), DefaultRootWindow(x.display), 0, 0, &wx, &wy, &child);
    // Played on while the user clicks the face twice: the module's audio
    // follows its GUI, from silence to level 1 and back.
    std::vector<float> levels;
    int block = 0;
    bool litSeen = false, darkAgain = false;
    RenderBlocks(p, {}, RenderSettings{44100.0, 256, 0.6}, [&](const float* const* out, int32_t, int32_t n) {
        levels.push_back(out[0][n - 1]);
        if (block == 10 || block == 60)
            x.click(wx + 60, wy + 50);
        host.idle();
        if (block > 10 && block < 60 && !litSeen)
            litSeen = host.capture(image) && At(image, 60, 50) == kFaceOn;
        if (block > 60 && !darkAgain)
            darkAgain = host.capture(image) && At(image, 60, 50) == kFaceOff;
        ++block;
    });
    ASSERT_GT(levels.size(), 100u);
    EXPECT_FLOAT_EQ(levels[5], 0.0f) << "silent before the click";
    EXPECT_TRUE(litSeen) << "the face repainted lit";
    EXPECT_FLOAT_EQ(levels[50], 1.0f) << "the click reached the audio object";
    EXPECT_TRUE(darkAgain);
    EXPECT_FLOAT_EQ(levels.back(), 0.0f) << "the second click put it out";
    host.close();
}

TEST_F(Sdk3Editor, TheWindowModuleOpensItsOwnX11WindowInsideTheEditorAndItGoesWithTheEditor)
{
    Packed packed;
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    X11EditorWindow host;
    std::string error;
    ASSERT_TRUE(host.open(p.effect(), XvfbDisplay(), error)) << error;
    // Below the editor's window: the plug-in's window, in it the real child
    // made for the module, in that the module's own window (on the
    // module's own display connection), filling its panel rectangle.
    ::Window plugin = 0, made = 0, own = 0;
    ASSERT_TRUE(IdleUntil(p.effect(), [&] {
        plugin = x.firstChild(host.windowId());
        made = plugin ? x.firstChild(plugin) : 0;
        own = made ? x.firstChild(made) : 0;
        XWindowAttributes a{};
        return own && XGetWindowAttributes(x.display, own, &a) && a.map_state == IsViewable;
    })) << "the module's own window is shown";
    EXPECT_EQ(x.childCount(plugin), 1) << "the module's is the only real window in the editor";
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(x.display, made, &a));
    EXPECT_EQ(a.x, 160);
    EXPECT_EQ(a.y, 30);
    EXPECT_EQ(a.width, 100);
    EXPECT_EQ(a.height, 80);
    ASSERT_TRUE(XGetWindowAttributes(x.display, own, &a));
    EXPECT_EQ(a.width, 100);
    EXPECT_EQ(a.height, 80);
    int rx = 0, ry = 0;
    ::Window dummy = 0;
    XTranslateCoordinates(x.display, own, host.windowId(), 0, 0, &rx, &ry, &dummy);
    EXPECT_EQ(rx, 160);
    EXPECT_EQ(ry, 30);
    PanelImage image;
    ASSERT_TRUE(host.capture(image));
    EXPECT_EQ(At(image, rx + 50, ry + 40), 0x00A000u) << "the project does not paint over it";

    p.dispatch(qx::vst2::effEditClose);
    XSync(x.display, False);
    EXPECT_TRUE(IdleUntil(p.effect(), [&] {
        std::vector<::Window> all;
        x.windowsUnder(host.windowId(), all);
        return all.empty();
    })) << "every window inside the editor is gone with it";
    host.close();
}

// "QX Test Audio Only" is described with a GUI its library does not make:
// opening the editor tells the user once which module has no face; the
// face beside it paints and takes clicks, and the module of graphics code 4
// ("WPF-internal") gets a real window of its own like an HWND module.
TEST_F(Sdk3Editor, AModuleWhoseGuiCannotBeMadeIsToldOnceAndTheRestOfThePanelWorks)
{
    Packed packed({{L"QX Test Face", 2, true, {40, 30, 120, 90}},
                   {L"QX Test Audio Only", 2, false, {40, 110, 120, 150}},
                   {L"QX Test Window", 4, false, {160, 30, 260, 110}}});
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    const std::string box = "Fail to instansiate module GUI class. check RegisterPlugin() matches XML file "
                            "module id: QX Test Audio Only\n";
    const auto told = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find(box); at != std::string::npos; at = text.find(box, at + 1))
            ++n;
        return n;
    };
    StderrCapture err;
    for (int opening = 1; opening <= 2; ++opening)
    {
        SCOPED_TRACE(opening);
        X11EditorWindow host;
        std::string error;
        ASSERT_TRUE(host.open(p.effect(), XvfbDisplay(), error)) << error;
        PanelImage image;
        Box face;
        ASSERT_TRUE(IdleUntil(p.effect(), [&] {
            return host.capture(image) && (face = FindFace(image)).found();
        })) << "the face is painted";
        const uint32_t before = At(image, 60, 50);
        EXPECT_TRUE(before == kFaceOff || before == kFaceOn);
        EXPECT_EQ(At(image, 80, 130), 0u) << "the faceless module draws nothing";
        // The window module's own window, inside the real child made for it.
        ::Window plugin = 0, made = 0, own = 0;
        EXPECT_TRUE(IdleUntil(p.effect(), [&] {
            plugin = x.firstChild(host.windowId());
            made = plugin ? x.firstChild(plugin) : 0;
            own = made ? x.firstChild(made) : 0;
            XWindowAttributes a{};
            return own && XGetWindowAttributes(x.display, own, &a) && a.map_state == IsViewable;
        })) << "graphics code 4 opens the module's own window";
        XWindowAttributes a{};
        if (made && XGetWindowAttributes(x.display, made, &a))
        {
            EXPECT_EQ(a.x, 160);
            EXPECT_EQ(a.width, 100);
        }
        // A click still reaches the face.
        int wx = 0, wy = 0;
        ::Window child = 0;
        XTranslateCoordinates(x.display, host.windowId(), DefaultRootWindow(x.display), 0, 0, &wx, &wy,
                              &child);
        x.click(wx + 60, wy + 50);
        const uint32_t after = before == kFaceOn ? kFaceOff : kFaceOn;
        EXPECT_TRUE(IdleUntil(p.effect(), [&] { return host.capture(image) && At(image, 60, 50) == after; }))
            << "the face took the click";
        // Each panel build tries the module's GUI once and tells it once.
        EXPECT_EQ(told(err.text()), (size_t)opening) << err.text();
        p.dispatch(qx::vst2::effEditClose);
        host.close();
    }
}
