// The mapper-driven bitmap control on the off-screen editor: images from
// PNG files through the skin, a parameter behind the mapper, input through
// the window host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "controls/bitmap_rig.h"
#include "qx_vst/controls/bitmaps/bitmap_ctrl.h"

namespace qx {
namespace {

using test::FrameColour;
using test::PercentParameter;

class BitmapCtrlTest : public test::BitmapRig
{
protected:
    // A control with a parameter of its own; without a rect it takes its
    // preferred size once open (the image comes with the opening).
    CMyBmpCtrl* make(const std::string& image, Rect r = {10, 10, 0, 0})
    {
        PercentParameter& p = params.emplace_back();
        auto* c =
            new CMyBmpCtrl(image, new control_mapper_bmc_enum(&p, control_mapper_bmc_enum::kContinuous, L""));
        const bool sized = r.right != 0;
        add(c, sized ? r : Rect{r.left, r.top, r.left + 20, r.top + 20});
        if (!sized)
        {
            const Size s = c->getPreferredSize(1000, 1000);
            c->setRect({r.left, r.top, r.left + s.cx, r.top + s.cy});
        }
        return c;
    }
    PercentParameter& param() { return params.front(); }
    std::deque<PercentParameter> params;
};

TEST_F(BitmapCtrlTest, KnobOf31FramesShowsTheRoundedFrame)
{
    addImage("knob31", 16, 12, 31, "type knob\nmouse_response vertical\n");
    open();
    CMyBmpCtrl* c = make("knob31");
    ASSERT_TRUE(c->isOpen());
    EXPECT_EQ(c->getPreferredSize(5, 5), (Size{16, 12}));
    struct Case
    {
        float value;
        int32_t frame;
    };
    for (const Case& k : {Case{50, 15}, Case{100, 30}, Case{1.6f, 1}, Case{0, 0}, Case{98.4f, 29}})
    {
        SCOPED_TRACE(k.value);
        c->setValue(k.value / 100.0f);
        EXPECT_EQ(c->getFrameOffset(), k.frame * 12);
        host->Pump();
        EXPECT_EQ(pixel(18, 16), FrameColour(k.frame));
    }
    // The parameter's own change reaches the picture through the mapper.
    param().setValueText(L"50");
    EXPECT_EQ(c->getFrameOffset(), 15 * 12);
    EXPECT_EQ(c->getHint(), L"percent hint");
}

TEST_F(BitmapCtrlTest, SliderHandleAndBarGraphPositions)
{
    // Background black, handle 4 x 6 at (2, 0) in white.
    addImage("vslider", 8, 106, 1,
             "type slider\nmouse_response vertical\nhandle_range 0 100\nhandle_rect 2 0 6 6\n",
             [](int32_t x, int32_t y) { return x >= 2 && x < 6 && y < 6 ? 0xFFFFFFFFu : 0xFF000000u; });
    addImage("bars", 6, 50, 2, "type bargraph\nsegment 0 10\nsegment_count 5\n");
    open();
    CMyBmpCtrl* s = make("vslider", {10, 10, 0, 0});
    CMyBmpCtrl* b = make("bars", {40, 10, 0, 0});
    struct Case
    {
        float value;
        int32_t handle;
        int32_t lit;
    };
    for (const Case& k : {Case{0, 100, -1}, Case{100, 0, 59}, Case{50, 50, 29}})
    {
        SCOPED_TRACE(k.value);
        s->setValue(k.value / 100.0f);
        b->setValue(k.value / 100.0f);
        EXPECT_EQ(s->getFrameOffset(), k.handle);
        EXPECT_EQ(b->getFrameOffset(), k.lit);
        host->Pump();
        EXPECT_EQ(pixel(13, 10 + k.handle + 3), 0xFFFFFFu);
        EXPECT_EQ(pixel(13, 10 + (k.handle + 50) % 106 + 3), 0x000000u);
        // The lit rows come from frame 0, the rest from frame 1; a lit
        // height past the frame (59 in 50 rows) stays inside the control.
        const int32_t p = std::clamp(k.lit, 0, 50);
        for (int32_t y = 0; y < 50; ++y)
            ASSERT_EQ(pixel(42, 10 + y), y >= 50 - p ? FrameColour(0) : FrameColour(1)) << y;
        EXPECT_EQ(pixel(42, 9), 0xD8D8D8u); // the root above the control
    }
    EXPECT_FALSE(b->wantsMouseClicks());
}

TEST_F(BitmapCtrlTest, PushLatchAndStepButtons)
{
    addImage("push", 10, 10, 2, "type knob\nmouse_response click\n");
    addImage("step4", 10, 10, 4, "type knob\nmouse_response step\n");
    addImage("step1", 10, 10, 1, "type knob\nmouse_response step\n");
    open();
    CMyBmpCtrl* push = make("push", {10, 10, 20, 20});
    CMyBmpCtrl* latch = make("push", {30, 10, 40, 20});
    latch->setLatching(true);
    CMyBmpCtrl* step = make("step4", {50, 10, 60, 20});
    CMyBmpCtrl* single = make("step1", {70, 10, 80, 20});

    press({15, 15});
    EXPECT_EQ(push->getValue(), 100.0f);
    EXPECT_EQ(param().value, 100);
    release({15, 15});
    EXPECT_EQ(push->getValue(), 0.0f);

    for (float want : {100.0f, 0.0f, 100.0f})
    {
        click({35, 15});
        EXPECT_EQ(latch->getValue(), want);
    }
    for (float want : {33.0f, 66.0f, 100.0f, 0.0f})
    {
        click({55, 15});
        EXPECT_EQ(step->getValue(), want);
    }
    click({75, 15}); // one frame: nothing to step to
    EXPECT_EQ(single->getValue(), 0.0f);

    // Space works the push button as the mouse does.
    push->SetFocus();
    host->InjectKey(true, platform::VK_SPACE, u' ', 0);
    host->Pump();
    EXPECT_EQ(push->getValue(), 100.0f);
    host->InjectKey(false, platform::VK_SPACE, 0, 0);
    host->Pump();
    EXPECT_EQ(push->getValue(), 0.0f);
}

TEST_F(BitmapCtrlTest, AReleaseFarOutsideTheWindowStillLetsAMomentaryButtonGo)
{
    addImage("push", 10, 10, 2, "type knob\nmouse_response click\n");
    open();
    CMyBmpCtrl* push = make("push", {10, 10, 20, 20});
    press({15, 15});
    EXPECT_EQ(push->getValue(), 100.0f);
    move({-4000, 9000});
    release({-4000, 9000});
    EXPECT_EQ(push->getValue(), 0.0f);
    EXPECT_EQ(CVisualOb::getCaptureObject(), nullptr);
}

TEST_F(BitmapCtrlTest, VerticalHorizontalAndRotaryDrags)
{
    addImage("vknob", 20, 20, 31, "type knob\nmouse_response vertical\n");
    addImage("hknob", 20, 20, 31, "type knob\nmouse_response horizontal\n");
    addImage("rknob", 40, 40, 31, "type knob\nmouse_response rotary\n");
    open(400, 300);
    CMyBmpCtrl* v = make("vknob", {10, 10, 30, 30});
    CMyBmpCtrl* h = make("hknob", {50, 10, 70, 30});
    CMyBmpCtrl* r = make("rknob", {100, 100, 140, 140});

    struct Case
    {
        CMyBmpCtrl* c;
        Point from, to;
        uint32_t mods;
        float expected;
    };
    // 0.5 per pixel, 0.1 with Control; far outside the window clamps.
    for (const Case& k :
         {Case{v, {20, 20}, {20, 0}, 0, 60.0f}, Case{v, {20, 20}, {20, 0}, platform::MK_CONTROL, 52.0f},
          Case{h, {60, 20}, {80, 20}, 0, 60.0f}, Case{v, {20, 20}, {20, -5000}, 0, 100.0f},
          Case{v, {20, 20}, {20, 9000}, 0, 0.0f}, Case{h, {60, 20}, {-7000, 20}, 0, 0.0f}})
    {
        SCOPED_TRACE(testing::Message() << k.to.x << "," << k.to.y << " mods " << k.mods);
        k.c->setValue(0.5f);
        press(k.from, k.mods);
        host->InjectMotion(k.to, k.mods);
        host->Pump();
        EXPECT_NEAR(k.c->getValue(), k.expected, 1e-3);
        release(k.to, k.mods);
    }

    // Up and down on the vertical axis of a rotary knob: one unit a pixel.
    r->setValue(0.5f);
    press({120, 130});
    for (int32_t y = 131; y <= 140; ++y)
        move({120, y});
    release({120, 140});
    EXPECT_NEAR(r->getValue(), 40.0f, 1e-3);

    // A quarter turn at the rim's full weight (captured, outside the
    // control): about 20 x pi / 2.
    r->setValue(0.2f);
    press({138, 120});
    for (int32_t i = 1; i <= 18; ++i)
    {
        const double a = i * (3.14159265 / 2) / 18;
        move({120 + (int32_t)std::lround(40 * std::cos(a)), 120 + (int32_t)std::lround(40 * std::sin(a))});
    }
    release({120, 160});
    EXPECT_NEAR(r->getValue(), 20.0f + 20.0f * 3.14159265f / 2.0f, 4.0f);
}

TEST_F(BitmapCtrlTest, KeysMissingImagesAndNoClickImages)
{
    addImage("vknob", 20, 20, 31, "type knob\nmouse_response vertical\n");
    addImage("still", 20, 20, 2, "type knob\n"); // no mouse response
    open();
    CMyBmpCtrl* v = make("vknob", {10, 10, 30, 30});
    v->SetFocus();
    key(platform::VK_UP);
    key(platform::VK_RIGHT);
    EXPECT_EQ(v->getValue(), 2.0f);
    key(platform::VK_DOWN);
    EXPECT_EQ(v->getValue(), 1.0f);
    key(platform::VK_LEFT);
    key(platform::VK_LEFT);
    EXPECT_EQ(v->getValue(), 0.0f); // clamped

    CMyBmpCtrl* still = make("still", {40, 10, 60, 30});
    EXPECT_FALSE(still->wantsMouseClicks());
    CMyBmpCtrl* missing = make("no such image", {70, 10, 0, 0});
    EXPECT_FALSE(missing->isOpen());
    EXPECT_EQ(missing->getPreferredSize(100, 100), (Size{20, 20}));
    EXPECT_TRUE(missing->wantsMouseClicks());
    host->Pump();
    EXPECT_EQ(pixel(75, 15), 0xD8D8D8u); // never drawn
}

TEST_F(BitmapCtrlTest, RotarySelectorFrames)
{
    addImage("sel", 10, 10, 8, "type knob\nmouse_response step\n");
    open();
    CMyBmpCtrl* c = make("sel", {10, 10, 20, 20});
    // 4 items over half a turn from a quarter: item i at 0.25 + 0.5 x i / 3.
    c->setSelector(4, 0.25f, 0.5f);
    struct Case
    {
        int32_t value;
        int32_t frame;
    };
    for (const Case& k : {Case{0, 2}, Case{30, 3}, Case{60, 5}, Case{100, 6}})
    {
        SCOPED_TRACE(k.value);
        param().setValueText(IntToString(k.value));
        EXPECT_EQ(c->getFrameOffset(), k.frame * 10);
    }
}

} // namespace
} // namespace qx
