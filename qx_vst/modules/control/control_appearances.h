#pragma once
// The "Appearance" plug of the panel controls: the DSP side ramps by it and
// the panel builds its widgets by it. Projects store the numbers, so every
// value is fixed.
#include <cstdint>

namespace qx {

// "Slider".
enum SliderAppearance : int32_t
{
    SA_NONE = -1,
    SA_PLAIN_SLIDER = 0,
    SA_VERT_SLIDER = 1,
    SA_HORIZ_SLIDER = 2,
    SA_KNOB = 3,
    SA_BUTTON = 4,
    SA_BUTTON_TOGGLE = 5,
    SA_PLAIN_BUTTON = 6,
    SA_SMALL_KNOB = 7,
    SA_SMALL_BUTTON = 8,
    SA_SMALL_BUTTON_TOGGLE = 9,
};

static_assert(SA_NONE == -1);
static_assert(SA_PLAIN_SLIDER == 0);
static_assert(SA_VERT_SLIDER == 1);
static_assert(SA_HORIZ_SLIDER == 2);
static_assert(SA_KNOB == 3);
static_assert(SA_BUTTON == 4);
static_assert(SA_BUTTON_TOGGLE == 5);
static_assert(SA_PLAIN_BUTTON == 6);
static_assert(SA_SMALL_KNOB == 7);
static_assert(SA_SMALL_BUTTON == 8);
static_assert(SA_SMALL_BUTTON_TOGGLE == 9);

// "List Entry".
enum ListAppearance : int32_t
{
    LA_COMBO_BOX = 0,
    LA_LED_STACK = 1,
    LA_LABELED_LED_STACK = 2,
    LA_SELECTOR = 3,
    LA_BUTTON_STACK = 4,
    LA_ROTARY_SWITCH = 5,
    LA_ROTARY_NO_TEXT = 6,
    LA_UP_DOWN_SELECT = 7,
};

static_assert(LA_COMBO_BOX == 0);
static_assert(LA_LED_STACK == 1);
static_assert(LA_LABELED_LED_STACK == 2);
static_assert(LA_SELECTOR == 3);
static_assert(LA_BUTTON_STACK == 4);
static_assert(LA_ROTARY_SWITCH == 5);
static_assert(LA_ROTARY_NO_TEXT == 6);
static_assert(LA_UP_DOWN_SELECT == 7);

} // namespace qx
