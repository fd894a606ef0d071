// The envelope editor's segment menu as a user reaches it: a packed
// project's "Multistage Env" on the panel, opened through the plug-in's
// entry in an X11 window; a right click on its sustain point through XTest,
// "Del Segment" chosen from the menu with the keys. The face then shows two
// points, and the next notes, more than the envelope has voices, no longer
// hold: the twin plays the edited table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/controls_project.h"
#include "editor/editor_rig.h"
#include "qx_vst/modules/synth/ug_envelope_ms.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
namespace vst2 = qx::vst2;

namespace {

constexpr int32_t kWidth = 240, kHeight = 160;
// The zoom buttons' block, 24 x 20 at (w - 25, 1): a grey face in a darker frame.
constexpr uint32_t kZoomFace = 0xC0C0C0, kZoomFrame = 0x808080;
constexpr uint32_t kCurve = 0x00FF00;

std::string Runtime()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() +
           "/qx_vst/shell/qx_vst.so";
}

// MIDI -> "Midi to CV" gate -> "Multistage Env" -> output 0.
std::vector<uint8_t> EnvelopeProject()
{
    const int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE;
    ProjectBuilder p;
    p.add(L"QX Patch Automator", {{IN, qx::DT_ENUM, L"-1"}, {IN, qx::DT_MIDI, L""}});
    const int cv = p.add(L"Midi to CV", MidiToCvPins());
    const int env = p.add(L"Multistage Env",
                          {{IN, AUDIO, L"0"}, {IN, AUDIO, L"10"}, {OUT, AUDIO, L""}, {IN, qx::DT_BOOL, L"0"}}, 0,
                          "Ctl_Env_Edit");
    p.modules[(size_t)env].tail = [](ProjectWriter& w) {
        for (int32_t v : {20, 20, 220, 120}) // the panel rectangle
            w.archive() << v;
    };
    p.connect(p.boundary(0, IN, qx::DT_MIDI).second, p.plug(cv, 0));
    p.wire(cv, 3, env, qx::ug_envelope_ms::PN_GATE);
    p.connect(p.plug(env, qx::ug_envelope_ms::PN_OUT), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.pluginId = L"QxEM";
    header.panelWidth = kWidth;
    header.panelHeight = kHeight;
    return WriteProjectFile(header, p);
}

class EnvelopeMenuEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
        packed = std::make_unique<PackedCopy>(Runtime(), EnvelopeProject());
        ASSERT_TRUE(plugin.load(packed->path)) << plugin.error();
        parent = x.makeParent(kWidth, kHeight);
        ASSERT_EQ(plugin.dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
        ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return findFace(); })) << "the envelope never showed";
    }
    void TearDown() override
    {
        if (!x.display)
            return;
        plugin.dispatch(vst2::effEditClose);
        if (parent)
            XDestroyWindow(x.display, parent);
        XSetInputFocus(x.display, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(x.display, False);
    }
    // The face's corner, found by its zoom buttons (a face 100 x 50 wide).
    bool findFace()
    {
        const std::vector<uint32_t> px = x.capture(parent, kWidth, kHeight);
        for (int y = 0; y + 20 <= kHeight && !px.empty(); ++y)
            for (int x0 = 0; x0 + 24 <= kWidth; ++x0)
                if (px[(size_t)(y * kWidth + x0)] == kZoomFrame && px[(size_t)(y * kWidth + x0 + 23)] == kZoomFrame &&
                    px[(size_t)((y + 19) * kWidth + x0)] == kZoomFrame &&
                    px[(size_t)((y + 1) * kWidth + x0 + 1)] == kZoomFace)
                {
                    faceX = x0 - 75;
                    faceY = y - 1;
                    return true;
                }
        return false;
    }
    // Curve-green pixels inside the face.
    size_t curvePixels()
    {
        const std::vector<uint32_t> px = x.capture(parent, kWidth, kHeight);
        size_t n = 0;
        for (int y = std::max(0, faceY); y < std::min(kHeight, faceY + 50) && !px.empty(); ++y)
            for (int x0 = std::max(0, faceX); x0 < std::min(kWidth, faceX + 100); ++x0)
                n += px[(size_t)(y * kWidth + x0)] == kCurve;
        return n;
    }
    void idle(int times)
    {
        for (int i = 0; i < times; ++i)
        {
            plugin.dispatch(vst2::effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    // Output 0's mean from 0.55 s to 0.7 s of a render whose notes are held
    // from 0.02 s to 0.72 s; the rest of its 2 s lets them end. The editor
    // idles between blocks.
    float HeldLevel(int notes)
    {
        std::vector<MidiAt> events;
        for (int k = 0; k < notes; ++k)
        {
            MidiAt on;
            on.seconds = 0.02;
            on.bytes[0] = 0x90;
            on.bytes[1] = (uint8_t)(48 + k);
            on.bytes[2] = 100;
            events.push_back(on);
            MidiAt off = on;
            off.seconds = 0.72;
            off.bytes[0] = 0x80;
            events.push_back(off);
        }
        const double rate = 44100.0;
        double sum = 0;
        int64_t at = 0, n = 0;
        RenderBlocks(plugin, events, RenderSettings{rate, 256, 2.0},
                     [&](const float* const* out, int32_t, int32_t frames) {
                         for (int32_t i = 0; i < frames; ++i, ++at)
                             if (at >= (int64_t)(0.55 * rate) && at < (int64_t)(0.7 * rate))
                             {
                                 sum += out[0][i];
                                 ++n;
                             }
                         plugin.dispatch(vst2::effEditIdle);
                     });
        return n ? (float)(sum / (double)n) : 0.0f;
    }

    TestDisplay x;
    std::unique_ptr<PackedCopy> packed;
    HostedPlugin plugin;
    Window parent = 0;
    int faceX = 0, faceY = 0;
};

} // namespace

TEST_F(EnvelopeMenuEditor, DeletingTheSustainPointFromItsMenuChangesTheFaceAndTheNextNotes)
{
    // The default envelope holds at its sustain point's 8 V.
    const float held = HeldLevel(1);
    ASSERT_GT(held, 0.05f);
    const float heldMany = HeldLevel(12); // more notes than the envelope has voices
    ASSERT_GT(heldMany, held);
    const size_t before = curvePixels();
    ASSERT_GT(before, 20u);

    // The sustain point (0.4 s, 0.8) of a 100 x 50 face showing 3 s lies at (13, 5).
    x.click(faceX + 13, faceY + 5, 3);
    idle(10);
    x.tap(XK_Down); // the first entry, "Del Segment"
    idle(3);
    x.tap(XK_Return);
    // One square and one segment fewer.
    ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return curvePixels() < before - 10; }))
        << before << " -> " << curvePixels();

    // Without a sustain point the envelope falls from 10 V at 0.1 s to 0 at
    // 1 s while the notes are still held (about 0.4 of the held 8 V here).
    const float after = HeldLevel(1);
    EXPECT_LT(after, held * 0.7f) << held << " -> " << after;
    EXPECT_GT(after, held * 0.2f) << held << " -> " << after;
    const float afterMany = HeldLevel(12);
    EXPECT_LT(afterMany, heldMany * 0.7f) << heldMany << " -> " << afterMany;
    EXPECT_GT(afterMany, heldMany * 0.2f) << heldMany << " -> " << afterMany;
}
