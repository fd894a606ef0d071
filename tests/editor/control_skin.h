#pragma once
// A skin for every "Slider" and "List Entry" appearance, written as PNG
// strips in the project: knobs with a pointer (31 frames over 270 degrees),
// slider tracks with their handle, two-frame buttons, LEDs and arrows, a
// full-turn rotary switch of 36 frames, and the selector, label and
// drop-down fonts.
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "qx_vst/panel/anim_bitmap.h"
#include "support/png_encode.h"
#include "support/project_writer.h"

namespace qx::test {

inline constexpr double kPi = std::numbers::pi;
inline constexpr uint32_t kOpaque = 0xFF000000u;

using PixelFn = std::function<uint32_t(int32_t frame, int32_t x, int32_t y)>;

inline SkinImageRecord Strip(const std::wstring& name, int32_t w, int32_t h, int32_t frames, int32_t type,
                             int32_t mouseResponse, const PixelFn& pixel, int32_t imageHeight = 0)
{
    const int32_t total = imageHeight ? imageHeight : h * frames;
    std::vector<uint32_t> px;
    for (int32_t y = 0; y < total; ++y)
        for (int32_t x = 0; x < w; ++x)
            px.push_back(pixel(y / h, x, y % h));
    SkinImageRecord r;
    r.name = name;
    r.png = EncodeArgbPng(w, total, px);
    r.frameWidth = w;
    r.frameHeight = h;
    r.lastFrame = frames - 1;
    r.type = type;
    r.mouseResponse = mouseResponse;
    return r;
}

// A round knob, its pointer at `angle` (radians, 0 right, clockwise).
inline uint32_t KnobPixel(int32_t size, double angle, int32_t x, int32_t y, uint32_t body)
{
    const double c = (size - 1) / 2.0, dx = x - c, dy = y - c, r = std::hypot(dx, dy);
    const double R = size / 2.0 - 1;
    if (r > R)
        return 0; // transparent
    // Distance from the pointer's ray.
    const double ux = std::cos(angle), uy = std::sin(angle);
    const double along = dx * ux + dy * uy, across = std::fabs(dx * uy - dy * ux);
    if (along > 0 && along < R - 1 && across < 1.3)
        return kOpaque | 0xF0D040;
    return kOpaque | (r > R - 1.5 ? 0x9098A8u : body);
}

// Knob frames sweep 270 degrees, from lower left to lower right.
inline SkinImageRecord Knob(const std::wstring& name, int32_t size)
{
    constexpr int32_t frames = 31;
    return Strip(name, size, size, frames, kAnimKnob, kMouseVertical, [=](int32_t f, int32_t x, int32_t y) {
        return KnobPixel(size, 0.75 * kPi + 1.5 * kPi * f / (frames - 1), x, y, 0x404858);
    });
}

// A two-frame image: off dark, on lit, with a border.
inline SkinImageRecord TwoFrame(const std::wstring& name, int32_t w, int32_t h, int32_t response, uint32_t on,
                                bool round = false)
{
    return Strip(name, w, h, 2, kAnimKnob, response, [=](int32_t f, int32_t x, int32_t y) -> uint32_t {
        if (round && std::hypot(x - (w - 1) / 2.0, y - (h - 1) / 2.0) > w / 2.0)
            return 0;
        const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        return kOpaque | (edge ? 0xA0A0A0u : f ? on : 0x303030u);
    });
}

// A triangle pointing left or right, lit in frame 1.
inline SkinImageRecord Arrow(const std::wstring& name, bool right)
{
    constexpr int32_t s = 12;
    return Strip(name, s, s, 2, kAnimKnob, kMousePushButton, [=](int32_t f, int32_t x, int32_t y) -> uint32_t {
        const int32_t fromBase = right ? x : s - 1 - x;
        const bool inside = std::abs(2 * y - (s - 1)) <= (s - 1 - fromBase);
        return inside ? kOpaque | (f ? 0xFFFFFFu : 0xC0C0C0u) : 0;
    });
}

// A slider track (frame 0) with its handle beside it in the image: to the
// right of a horizontal track, below a vertical one (the handle is drawn
// from its own place, moved along the travel only).
inline SkinImageRecord SliderImage(const std::wstring& name, bool vertical)
{
    const int32_t w = vertical ? 20 : 64, h = vertical ? 64 : 20;
    const int32_t hw = vertical ? 20 : 12, hh = vertical ? 12 : 20;
    const platform::Rect handle =
        vertical ? platform::Rect{0, h, hw, h + hh} : platform::Rect{w, 0, w + hw, hh};
    const int32_t iw = vertical ? w : w + hw, ih = vertical ? h + hh : h;
    std::vector<uint32_t> px;
    for (int32_t y = 0; y < ih; ++y)
        for (int32_t x = 0; x < iw; ++x)
        {
            uint32_t p = 0;
            if (x < w && y < h)
            {
                const bool groove = vertical ? std::abs(x - w / 2) <= 1 && y > 4 && y < h - 5
                                             : std::abs(y - h / 2) <= 1 && x > 4 && x < w - 5;
                p = groove ? 0x101010u : 0x586070u;
            }
            else if (handle.contains({x, y}))
            {
                const int32_t hx = x - handle.left, hy = y - handle.top;
                const bool edge = hx == 0 || hy == 0 || hx == hw - 1 || hy == hh - 1;
                p = edge ? 0x202020u : (vertical ? hy == hh / 2 : hx == hw / 2) ? 0xE04040u : 0xD8D8E0u;
            }
            px.push_back(kOpaque | p);
        }
    SkinImageRecord r;
    r.name = name;
    r.png = EncodeArgbPng(iw, ih, px);
    r.frameWidth = w;
    r.frameHeight = h;
    r.lastFrame = 0;
    r.type = kAnimSlider;
    r.mouseResponse = vertical ? kMouseVertical : kMouseHorizontal;
    r.handleRect = {handle.left, handle.top, handle.right, handle.bottom};
    r.rangeStart = 0;
    r.rangeEnd = vertical ? h - hh : w - hw;
    return r;
}

// A full turn of 36 frames, frame i pointing i x 10 degrees clockwise from
// the right, as the rotary switch's selector picks them.
inline SkinImageRecord RotarySwitch()
{
    constexpr int32_t size = 30, frames = 36;
    return Strip(L"switch_rotary", size, size, frames, kAnimKnob, kMouseRotary,
                 [=](int32_t f, int32_t x, int32_t y) {
                     return KnobPixel(size, 2 * kPi * f / frames, x, y, 0x584838);
                 });
}

inline SkinRecord ControlsSkin()
{
    SkinRecord skin;
    skin.images = {Knob(L"knob_med", 32),
                   Knob(L"knob_sm", 20),
                   SliderImage(L"vslider_med", true),
                   SliderImage(L"hslider_med", false),
                   TwoFrame(L"button", 24, 16, kMousePushButton, 0x40C060),
                   TwoFrame(L"button_sm", 14, 14, kMousePushButton, 0x40A0E0),
                   TwoFrame(L"led", 10, 10, kMouseNone, 0xFF3020, true),
                   RotarySwitch(),
                   Arrow(L"arrow_left", false),
                   Arrow(L"arrow_right", true)};
    skin.fonts = [](ProjectWriter& w) {
        SkinFontRecord selector, label, edit;
        selector.category = L"selector_text";
        selector.size = 12;
        selector.textColour = 0x00E0E0E0;
        label.category = L"switch_label";
        label.size = 12;
        label.textColour = 0x0060D0F0; // the lead lines take it too
        edit.category = L"control_edit";
        edit.size = 12;
        edit.textColour = 0x00000000;
        edit.backgroundColour = 0x00F0F0F0;
        w.fontCategories({selector, label, edit});
    };
    return skin;
}


} // namespace qx::test
