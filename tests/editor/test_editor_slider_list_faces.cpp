// Every appearance of "Slider" and "List Entry" on a panel, drawn from a
// skin the test writes (knobs with a pointer, slider tracks with a handle,
// two-frame buttons, LEDs and arrows, a full-turn rotary switch, the
// selector and label fonts), in a packed plug-in painted off-screen through
// its entry, each panel compared with its reference picture.
//
// QX_UPDATE_REFERENCES=1 writes the renders over the references (check
// them by eye before committing them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "editor/control_skin.h"
#include "editor/controls_project.h"
#include "qx_vst/modules/control/control_appearances.h"
#include "support/image_compare.h"
#include "tools/png_io.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"

using namespace qx;
using namespace qx::host;
using namespace qx::test;

namespace {

std::string Runtime()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() +
           "/qx_vst/shell/qx_vst.so";
}

constexpr int32_t IN = DR_IN, OUT = DR_OUT;

PanelImage RenderPacked(const std::vector<uint8_t>& project)
{
    PackedCopy packed(Runtime(), project);
    HostedPlugin plugin;
    EXPECT_TRUE(plugin.load(packed.path)) << plugin.error();
    PanelImage image;
    std::string error;
    if (plugin.effect())
    {
        EXPECT_TRUE(RenderPanelOffscreen(plugin.effect(), image, error)) << error;
    }
    return image;
}

::testing::AssertionResult MatchesFaces(const std::string& name, const PanelImage& image)
{
    const std::string reference = std::string(QX_SOURCE_DIR) + "/tests/editor/reference/" + name + ".png";
    const platform::PixelSurface surface = SurfaceOf(image.pixels, image.width, image.height);
    if (std::getenv("QX_UPDATE_REFERENCES"))
    {
        std::string error;
        if (!png::WritePng(reference, surface, &error))
            return ::testing::AssertionFailure() << "could not write " << reference << ": " << error;
    }
    // Text in the skin's fonts: a little anti-aliasing may differ.
    return MatchesReference(name, surface, reference, ImageTolerance{8, 0.002, 255});
}

constexpr int32_t kSliderCell = 72;
// Every appearance and one outside the table (only the readout).
constexpr int32_t kSliderAppearances[] = {SA_PLAIN_SLIDER,
                                          SA_VERT_SLIDER,
                                          SA_HORIZ_SLIDER,
                                          SA_KNOB,
                                          SA_BUTTON,
                                          SA_BUTTON_TOGGLE,
                                          SA_PLAIN_BUTTON,
                                          SA_SMALL_KNOB,
                                          SA_SMALL_BUTTON,
                                          SA_SMALL_BUTTON_TOGGLE,
                                          12};

std::vector<uint8_t> SliderPanel()
{
    ProjectBuilder p;
    int k = 0;
    for (int32_t a : kSliderAppearances)
    {
        const std::wstring text = std::to_wstring(a);
        const int s = p.add(L"Slider", SliderModulePins(text.c_str()));
        p.plugs[(size_t)p.plug(s, 10)].pin.defaultText = L"1"; // the readout
        const int32_t x = 8 + kSliderCell * k++;
        PlaceOnPanel(p, s, "Ctl_Slider", {x, 8, x + kSliderCell - 8, 112});
        // Buttons show their upper end; the rest 7 V of 10.
        BindSliderParameter(p, s, L"S" + text, 7.0f);
    }
    ProjectFileHeader header;
    header.panelWidth = 8 + kSliderCell * k;
    header.panelHeight = 120;
    header.skins.push_back(ControlsSkin());
    return WriteProjectFile(header, p);
}

// Appearances 0 to 7 and 8 (outside the table: nothing), each listing the
// waveforms of an oscillator its "Choice" is wired to.
std::vector<uint8_t> ListPanel()
{
    ProjectBuilder p;
    struct Cell
    {
        int32_t appearance, x, y, w, h;
    };
    const Cell cells[] = {{LA_COMBO_BOX, 8, 8, 100, 24},
                          {LA_SELECTOR, 8, 60, 100, 24},
                          {LA_UP_DOWN_SELECT, 8, 110, 120, 24},
                          {LA_LED_STACK, 140, 8, 40, 100},
                          {LA_LABELED_LED_STACK, 190, 8, 110, 100},
                          {LA_BUTTON_STACK, 310, 8, 110, 100},
                          {LA_ROTARY_SWITCH, 430, 8, 200, 150},
                          {LA_ROTARY_NO_TEXT, 640, 8, 50, 50},
                          {8, 640, 100, 40, 40}};
    for (const Cell& c : cells)
    {
        const int list = p.add(L"List Entry", ListEntryPins(std::to_wstring(c.appearance).c_str(), L"0"));
        PlaceOnPanel(p, list, "Ctl_Combo", {c.x, c.y, c.x + c.w, c.y + c.h});
        const int osc = p.add(L"Oscillator", OscillatorPins());
        p.wire(list, 6, osc, 2);
    }
    ProjectFileHeader header;
    header.panelWidth = 700;
    header.panelHeight = 200;
    header.skins.push_back(ControlsSkin());
    return WriteProjectFile(header, p);
}

} // namespace

TEST(SliderListFaces, EverySliderAppearanceFromTheProjectsSkin)
{
    const PanelImage image = RenderPacked(SliderPanel());
    ASSERT_GT(image.width, 0);
    EXPECT_TRUE(MatchesFaces("slider_appearances", image));
}

TEST(SliderListFaces, EveryListAppearanceFromTheProjectsSkin)
{
    const PanelImage image = RenderPacked(ListPanel());
    ASSERT_GT(image.width, 0);
    EXPECT_TRUE(MatchesFaces("list_appearances", image));
}

// A skin without the knob's image: the control keeps its place as a grey
// 20 x 20 outline, and the panel still paints.
TEST(SliderListFaces, AMissingImageShowsItsOutline)
{
    ProjectBuilder p;
    const int s = p.add(L"Slider", SliderModulePins(L"3"));
    PlaceOnPanel(p, s, "Ctl_Slider", {20, 20, 60, 60});
    BindSliderParameter(p, s, L"Knob", 5.0f);
    ProjectFileHeader header;
    header.panelWidth = 100;
    header.panelHeight = 80;
    SkinRecord skin = ControlsSkin();
    std::erase_if(skin.images, [](const SkinImageRecord& r) { return r.name == L"knob_med"; });
    header.skins.push_back(skin);
    const PanelImage image = RenderPacked(WriteProjectFile(header, p));
    ASSERT_EQ(image.width, 100);
    int32_t left = 100, top = 80, right = -1, bottom = -1, n = 0;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            if (image.pixels[(size_t)(y * image.width + x)] == 0x7D7D7D)
            {
                left = std::min(left, x), top = std::min(top, y);
                right = std::max(right, x), bottom = std::max(bottom, y);
                ++n;
            }
    EXPECT_EQ(right - left + 1, 20);
    EXPECT_EQ(bottom - top + 1, 20);
    EXPECT_EQ(n, 4 * 19) << "an outline, not a fill";
}
