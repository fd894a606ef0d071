// The self-drawn editors on a packed project's panel: the envelope editor,
// the spectrum display of an analyser fed by a 440 Hz sine, and both wave
// shaper editors, painted off-screen through the plug-in's entry after some
// blocks ran, against their reference image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx_vst/controls/editors/envelope_editor.h"
#include "qx_vst/modules/control/ug_freq_anal.h"
#include "qx_vst/modules/synth/ug_envelope_ms.h"
#include "qx_vst/modules/synth/ug_wave_shaper.h"
#include "qx_vst/panel/skin.h"
#include "shell/shell_rig.h"
#include "support/image_compare.h"
#include "support/project_builder.h"
#include "tools/qx_editor_core.h"

using namespace qx;
using namespace qx::host;
using namespace qx::test;

namespace {

// Both the project header and the pixel checks use this size. The face rectangles must stay inside
// it: the furthest right edge is 390 and the lowest bottom edge is 280.
constexpr int32_t kWidth = 400, kHeight = 300;

// Builds the project bytes in memory: the modules are added first, then given rectangles and wired
// by the indexes that add() returned, and the header and skin are joined to them in
// WriteProjectFile at the end.
std::vector<uint8_t> SelfDrawnProject()
{
    ProjectBuilder p;
    p.add(L"QX Patch Automator", {{DR_IN, DT_ENUM, L"-1"}, {DR_IN, DT_MIDI, L""}});
    const int osc = p.add(L"Oscillator", OscillatorPins());
    const int env = p.add(L"Multistage Env",
                          {{DR_IN, DT_FSAMPLE, L"0"},
                           {DR_IN, DT_FSAMPLE, L"10"},
                           {DR_OUT, DT_FSAMPLE, L""},
                           {DR_IN, DT_BOOL, L"0"}},
                          0, "Ctl_Env_Edit");
    const int fa =
        p.add(L"Freq Analyser", {{DR_IN, DT_FSAMPLE, L"0"}, {DR_IN, DT_ENUM, L"1"}}, 0, "Ctl_FreqAn");
    // One pin list serves both shapers, so the same ug_wave_shaper pin numbers can be used to wire
    // either of them below.
    const std::vector<BuilderPin> shaperPins = {
        {DR_IN, DT_FSAMPLE, L"0"}, {DR_OUT, DT_FSAMPLE, L""}, {DR_IN, DT_BOOL, L"0"}, {DR_OUT, DT_TEXT, L""}};
    const int ws = p.add(L"WaveShaper", shaperPins, 0, "Ctl_WaveShape");
    const int ws2 = p.add(L"WaveShaper2", shaperPins, 0, "Ctl_WaveShape2");
    // Left, top, right, bottom in panel pixels: the envelope's {10, 10, 210, 110} is 200 wide and
    // 100 high. The four do not overlap.
    const std::pair<int, std::array<int32_t, 4>> rects[] = {{env, {10, 10, 210, 110}},
                                                            {fa, {220, 10, 390, 110}},
                                                            {ws, {10, 130, 130, 250}},
                                                            {ws2, {150, 130, 270, 280}}};
    // Each record ends with its panel rectangle.
    for (const auto& [m, r] : rects)
        p.modules[(size_t)m].tail = [r = r](ProjectWriter& w) {
            // The closure holds its own copy of the rectangle, so writing the record does not
            // depend on the loop variable.
            for (int32_t v : r)
                w.archive() << v;
        };
    // One oscillator output drives the analyser and both shapers. The envelope's inputs stay
    // unwired and keep the default texts given above.
    p.wire(osc, 3, fa, ug_freq_anal::PN_SIGNAL_IN);
    p.wire(osc, 3, ws, ug_wave_shaper::PN_SIGNAL_IN);
    p.wire(osc, 3, ws2, ug_wave_shaper::PN_SIGNAL_IN);
    const int out = p.boundary(0, DR_OUT, DT_FSAMPLE).second;
    // Both shapers and the envelope share the single audio output.
    for (int m : {ws, ws2})
        p.connect(p.plug(m, ug_wave_shaper::PN_SIGNAL_OUT), out);
    p.connect(p.plug(env, ug_envelope_ms::PN_OUT), out);
    ProjectFileHeader header;
    header.panelWidth = kWidth;
    header.panelHeight = kHeight;
    // The project's skin: the editors' "tty" labels and the module titles.
    SkinRecord skin{L"default", {}, {}};
    skin.fonts = [](ProjectWriter& w) {
        SkinFontRecord tty;
        tty.category = L"tty";
        tty.size = 10;
        tty.textColour = 0x0080FF80;
        SkinFontRecord title;
        title.category = L"control_label";
        title.textColour = 0x00E0E0E0;
        w.fontCategories({tty, title});
    };
    header.skins.push_back(skin);
    return WriteProjectFile(header, p);
}

} // namespace

TEST(SelfDrawnEditors, ThePanelOfTheFourFacesMatchesItsReference)
{
    // Only the project's own skin: none left by an earlier test.
    SkinList::instance().Clear();
    ProjectPlugin plugin(SelfDrawnProject());
    ASSERT_FALSE(plugin.failed);
    // Rate and block size are set before the effect is switched on, and the block size must match
    // the 256 frames processed below.
    plugin.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    plugin.dispatch(effSetBlockSize, 0, 256);
    plugin.dispatch(effMainsChanged, 0, 1);
    Buffers out(2, 256);
    // 40 blocks of 256 are 10240 samples, about 0.23 s at 44.1 kHz, so the analyser has signal to
    // show before the panel is painted.
    for (int i = 0; i < 40; ++i)
        plugin.effect->processReplacing(plugin.effect, nullptr, out.get(), 256);
    plugin.dispatch(effIdle);

    PanelImage image;
    std::string error;
    ASSERT_TRUE(RenderPanelOffscreen(plugin.effect, image, error)) << error;
    // The comparison below wraps the pixels with the constants, not the image's own size, so a
    // mismatch has to stop the test here.
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    EXPECT_TRUE(
        MatchesReference("self_drawn_editors", SurfaceOf(image.pixels, kWidth, kHeight),
                         std::string(QX_SOURCE_DIR) + "/tests/editor/reference/self_drawn_editors.png",
                         ImageTolerance{8, 0.004, 255}));
    // The curves are there in their green.
    int32_t green = 0;
    // The mask drops the top byte, and each exact match adds one. Blended edge pixels of another
    // shade do not count.
    for (uint32_t px : image.pixels)
        green += (px & 0xFFFFFF) == platform::Rgb(0, 255, 0);
    EXPECT_GT(green, 500);
    plugin.dispatch(effMainsChanged, 0, 0);
}
