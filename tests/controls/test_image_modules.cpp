// "Image2", "ImageJoystick" and "ImageTinted" made by the registry's
// factories, their pins given the registry's defaults, on the off-screen
// editor.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "controls/bitmap_rig.h"
#include "qx_vst/controls/bitmaps/image_modules.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {
namespace {

using test::FrameColour;

// What a wired receiver of an int pin hears.
struct IntReceiver : GuiPinOut<int32_t>
{
    // Values in arrival order with repeats kept, so a test can check the sequence as well as that
    // nothing extra arrived.
    std::vector<int32_t> heard;
    void OnChanged() override { heard.push_back(getValue()); }
};
struct BoolReceiver : GuiPinOut<bool>
{
    std::vector<bool> heard;
    void OnChanged() override { heard.push_back(getValue()); }
};

// The tests depend on an order: addImage for each skin image, then open(), then make(), and
// host->Pump() before a pixel is read, since pixel() looks at what was last drawn.
class ImageModuleTest : public test::BitmapRig
{
protected:
    // The module's GUI object from its registration, its input pins given
    // the registered defaults, as the panel build does.
    template <typename T> T* make(const wchar_t* id, Point at, std::function<void(T*)> wire = nullptr)
    {
        Module_Info* info = ModuleRegistry::instance().getModuleInfo(id);
        // Non-fatal checks, because gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns T*.
        EXPECT_NE(info, nullptr);
        auto* v = dynamic_cast<T*>(info->CreateGuiObject());
        EXPECT_NE(v, nullptr);
        if (wire)
            wire(v); // wires first, as the panel links them
        // Ids 0 to 14 reach the highest pin defaultOf knows. Ids the module lacks come back null
        // and are skipped, and so are outputs, whose direction is not 0.
        for (int i = 0; i < 15; ++i)
            if (IGuiPin* pin = v->findPin(i); pin && pin->getDirection() == 0)
                pin->setDefault(defaultOf(id, i));
        // The 20 by 20 rectangle is provisional: the module has to be in the tree before its image
        // can be found and its size asked for. A 12 by 12 knob at 10,10 then ends up as {10, 10,
        // 22, 22}.
        add(v, {at.x, at.y, at.x + 20, at.y + 20});
        const Size s = v->getPreferredSize(1000, 1000); // the image comes from the tree's skin
        v->setRect({at.x, at.y, at.x + s.cx, at.y + s.cy});
        return v;
    }
    static std::wstring defaultOf(const wchar_t* id, int i)
    {
        const std::wstring m = id;
        // Pin 1 names the image, so a test that wants the default picture must add one under this
        // very name.
        if (i == 1)
            return m == L"ImageJoystick" ? L"joystick_knob" : L"knob_sm";
        // With these two at 1 and the rest empty, a new ImageTinted has the tint of hue 0,
        // saturation 1, brightness 1, which is the 0x0000FF the tint test expects first.
        if (m == L"ImageTinted" && (i == 13 || i == 14))
            return L"1";
        return L"";
    }
};

TEST_F(ImageModuleTest, Image2ShowsKnobSmAndReportsItsFrames)
{
    addImage("knob_sm", 12, 12, 5, "type knob\nmouse_response vertical\n");
    open();
    auto* c = make<CMyBmpCtrl3>(L"Image2", {10, 10});
    ASSERT_NE(c->getImage(), nullptr);
    EXPECT_EQ(c->getFrameCountOutPin().getValue(), 5);
    EXPECT_EQ(c->getRect(), (Rect{10, 10, 22, 22}));
    for (float v : {0.0f, 0.5f, 1.0f, 0.12f})
    {
        SCOPED_TRACE(v);
        c->getPositionPin().setValue(v);
        c->getPositionPin().NotifyDelegates();
        // Five frames have four steps between them, rounded to the nearest: 0.5 gives floor(2.5) =
        // 2 and an offset of 24, while 0.12 gives floor(0.98) = 0, just short of frame 1.
        const int32_t frame = (int32_t)std::floor(4 * v + 0.5);
        EXPECT_EQ(c->getFrameOffset(), frame * 12);
        host->Pump();
        EXPECT_EQ(pixel(15, 15), FrameColour(frame));
    }
    // A drag writes the position back: 0.005 a pixel upwards.
    c->getPositionPin().setValue(0.5f);
    // The loop left the position at 0.12, so the drag gets a known start: 10 pixels up at 0.005
    // each take 0.5 to 0.55.
    c->getPositionPin().NotifyDelegates();
    press({15, 15});
    move({15, 5});
    release({15, 5});
    EXPECT_NEAR(c->getPositionPin().getValue(), 0.55f, 1e-5);
}

TEST_F(ImageModuleTest, StepPushMouseDownAndAReleaseFarOutside)
{
    addImage("step4", 10, 10, 4, "type knob\nmouse_response step\n");
    addImage("step1", 10, 10, 1, "type knob\nmouse_response step\n");
    addImage("push", 10, 10, 2, "type knob\nmouse_response click\n");
    open();
    auto* step = make<CMyBmpCtrl3>(L"Image2", {10, 10});
    step->getFilenamePin().setValue(L"step4");
    step->getFilenamePin().NotifyDelegates();
    ASSERT_EQ(step->getFrameCountOutPin().getValue(), 4);
    // Four frames make three steps of 1/3. The click after the last frame wraps to 0 instead of
    // staying at 1.
    for (float want : {1.0f / 3, 2.0f / 3, 1.0f, 0.0f})
    {
        click({15, 15});
        EXPECT_FLOAT_EQ(step->getValue(), want);
    }
    auto* single = make<CMyBmpCtrl3>(L"Image2", {30, 10});
    single->getFilenamePin().setValue(L"step1");
    single->getFilenamePin().NotifyDelegates();
    click({35, 15});
    EXPECT_EQ(single->getValue(), 0.0f); // one frame: no step, no 0 / 0

    BoolReceiver down;
    auto* push = make<CMyBmpCtrl3>(L"Image2", {50, 10},
                                   [&](CMyBmpCtrl3* c) { c->getMouseDownInPin().AttachTo(&down); });
    push->getFilenamePin().setValue(L"push");
    push->getFilenamePin().NotifyDelegates();
    // Drops whatever arrived while the pin was wired and given its default, so that only the press
    // and the release are compared.
    down.heard.clear();
    press({55, 15});
    EXPECT_TRUE(push->getMouseDownOutPin().getValue());
    EXPECT_EQ(push->getValue(), 1.0f);
    release({55, 15});
    EXPECT_FALSE(push->getMouseDownOutPin().getValue());
    EXPECT_EQ(push->getValue(), 0.0f);
    EXPECT_EQ(down.heard, (std::vector<bool>{true, false}));

    // The release must still reach the control that took the press, wherever the pointer is, or
    // the button would stay down with its value at 1.
    press({55, 15});
    move({-4000, 9000}); // released far outside the window
    release({-4000, 9000});
    EXPECT_FALSE(push->getMouseDownOutPin().getValue());
    EXPECT_EQ(push->getValue(), 0.0f);
}

TEST_F(ImageModuleTest, MissingImageOutlineMenuAndHitTests)
{
    // Only the left three columns of the first ten rows are black. The other pixels have a colour,
    // so one image offers both a miss and a hit.
    addImage("bars", 6, 10, 2, "type bargraph\nsegment 0 2\nsegment_count 5\n",
             [](int32_t x, int32_t y) { return x < 3 && y < 10 ? 0xFF000000u : 0xFF204060u; });
    addImage("round", 10, 10, 1, "type knob\nmouse_response vertical\n",
             [](int32_t x, int32_t) { return x < 5 ? 0x00000000u : 0xFF808080u; }); // left half transparent
    open();
    auto* missing = make<CMyBmpCtrl3>(L"Image2", {10, 10});
    missing->getFilenamePin().setValue(L"nothing here");
    missing->getFilenamePin().NotifyDelegates();
    EXPECT_EQ(missing->getRect(), (Rect{10, 10, 30, 30}));
    EXPECT_EQ(missing->getFrameCountOutPin().getValue(), 0);
    EXPECT_FALSE(missing->wantsMouseClicks());
    host->Pump();
    // The outline runs along the edge of the 20 by 20 rectangle: 10,10 is its corner and x = 29
    // its last column, as the right edge 30 is exclusive. The inside at 15,15 is not filled.
    EXPECT_EQ(pixel(10, 10), kMissingImagePixel);
    EXPECT_EQ(pixel(29, 20), kMissingImagePixel);
    EXPECT_EQ(pixel(15, 15), 0xD8D8D8u);

    auto* bars = make<CMyBmpCtrl3>(L"Image2", {40, 10});
    bars->getFilenamePin().setValue(L"bars");
    bars->getFilenamePin().NotifyDelegates();
    EXPECT_FALSE(bars->ContainsPoint(1, 1)); // pure black is no hit
    EXPECT_TRUE(bars->ContainsPoint(4, 1));
    // A bargraph carries VF_NO_HIT even though ContainsPoint is true for its coloured pixels.
    EXPECT_TRUE(bars->getFlags() & VF_NO_HIT);
    IntReceiver chosen;
    auto* round = make<CMyBmpCtrl3>(L"Image2", {60, 10},
                                    [&](CMyBmpCtrl3* c) { c->getMenuSelectionPin().AttachTo(&chosen); });
    chosen.heard.clear();
    round->getFilenamePin().setValue(L"round");
    round->getFilenamePin().NotifyDelegates();
    // Points are relative to the control, not the window: x = 2 is in the transparent half, 7 in
    // the grey one, and 12 lies beyond the 10 pixel width.
    EXPECT_FALSE(round->ContainsPoint(2, 5));
    EXPECT_TRUE(round->ContainsPoint(7, 5));
    EXPECT_FALSE(round->ContainsPoint(12, 5));

    round->getMenuItemsPin().setValue(L"a=0,b=2,c=999");
    // A command id is 41301 plus the item's value, not its place in the list: +2 must report b's
    // 2, whereas place 2 would be c with 999.
    round->OnContextMenuCommand(41301 + 2, 0, 0);
    round->OnContextMenuCommand(41301 + 0, 0, 0);
    EXPECT_EQ(chosen.heard, (std::vector<int32_t>{2, 0}));
}

TEST_F(ImageModuleTest, JoystickCornersAndDrag)
{
    addImage("joystick_knob", 10, 10, 1, "type knob\n");
    open();
    auto* j = make<CMyBmpCtrl3Joystick>(L"ImageJoystick", {10, 10});
    EXPECT_EQ(j->getPreferredSize(100, 100), (Size{20, 20}));
    // Less room shrinks the preferred size, but not below 10: a width of 5 is answered with 10, a
    // height of 15 with 15.
    EXPECT_EQ(j->getPreferredSize(5, 15), (Size{10, 15}));
    j->setRect({10, 10, 210, 110});
    struct Case
    {
        float x, y;
        Point origin;
    };
    // In a 200 by 100 area a 10 by 10 knob can travel 190 across and 90 down. Y points up, so y =
    // 1 is origin 0 and y = 0 is origin 90.
    for (const Case& k : {Case{1, 1, {190, 0}}, Case{0, 0, {0, 90}}, Case{0.5f, 0.5f, {95, 45}}})
    {
        j->getXPin().setValue(k.x);
        j->getXPin().NotifyDelegates();
        j->getYPin().setValue(k.y);
        j->getYPin().NotifyDelegates();
        EXPECT_EQ(j->getFrameOrigin(), k.origin);
    }
    press({110, 60});
    move({210, 60}); // 100 pixels right
    release({210, 60});
    EXPECT_NEAR(j->getX(), 1.0f, 1e-6);
    EXPECT_NEAR(j->getXPin().getValue(), 1.0f, 1e-6);
    j->getXPin().setValue(0.2f);
    j->getXPin().NotifyDelegates();
    // At x = 0.2 the knob's origin is 0.2 * 190 = 38, so it covers 48 to 58 in the window and 53
    // hits it. The 100 pixels then add 0.5, which is 0.005 a pixel and not 1/190.
    press({53, 60}); // the knob is where it is drawn: only it takes the press
    move({153, 60});
    EXPECT_NEAR(j->getX(), 0.7f, 1e-6);
    release({153, 60});
}

TEST_F(ImageModuleTest, TintedColourFromHueSaturationBrightness)
{
    struct Case
    {
        float h, s, v;
        // Red is in the low byte here, whereas pixel() returns red in the high byte, hence
        // 0x0000FF against 0xFF0000 further down.
        uint32_t colour;
    };
    // Brightness is not linear: 0.5 gives 0xBA = 186, which fits 255 * 0.5^(1/2.2), rather than
    // 128. The last case is out of range: saturation -1 counts as 0 and brightness 3 as 1, so it
    // is white.
    for (const Case& k : {Case{0, 1, 1, 0x0000FF}, Case{0, 1, 0.5f, 0x0000BA}, Case{1.0f / 3, 1, 1, 0x00FF00},
                          Case{0.5f, 0, 1, 0xFFFFFF}, Case{2, -1, 3, 0xFFFFFF}})
        EXPECT_EQ(TintFromHsb(k.h, k.s, k.v), k.colour) << k.h << " " << k.s << " " << k.v;

    // A plain white image added with kImageCoverage, so the pixel drawn is the tint itself and can
    // be compared exactly.
    addImage(
        "knob_sm", 8, 8, 1, "type knob\n", [](int32_t, int32_t) { return 0xFFFFFFFFu; }, kImageCoverage);
    open();
    auto* t = make<CMyBmpCtrl3Tinted>(L"ImageTinted", {10, 10});
    ASSERT_NE(t->getImage(), nullptr);
    EXPECT_EQ(t->getTint(), 0x0000FFu);
    host->Pump();
    EXPECT_EQ(pixel(12, 12), 0xFF0000u); // red, as a pixel
    t->getBrightnessPin().setValue(0.5f);
    t->getBrightnessPin().NotifyDelegates();
    EXPECT_EQ(t->getTint(), 0x0000BAu);
    host->Pump();
    EXPECT_EQ(pixel(12, 12), 0xBA0000u);
}

} // namespace
} // namespace qx
