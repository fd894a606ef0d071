#pragma once
// Where the demo's controls sit on its panel: the background is drawn for
// these places, and tools/demo/demo.qxpatch puts its modules at them (a
// module's place is where its title begins; the control follows below it,
// centred under the title).
#include <array>
#include <string>

namespace qx::demo {

inline constexpr int kPanelWidth = 620, kPanelHeight = 300;
inline constexpr int kTitleBarHeight = 48;
inline constexpr int kKnobSize = 40, kKnobFrames = 61, kLedSize = 14;

struct Box
{
    int x, y, w, h;
};
struct SectionBox
{
    int x, y, w, h;
    const wchar_t* title;
};
struct Knob
{
    int x, y;
};

inline constexpr SectionBox kSections[] = {
    {12, 60, 212, 128, L"FILTER"},
    {232, 60, 146, 128, L"ENVELOPE"},
    {386, 60, 146, 128, L"ECHO"},
    {540, 60, 68, 128, L"OUTPUT"},
};
inline constexpr Box kProgramList{430, 15, 170, 18};
inline constexpr Box kKeybed{12, 200, 170, 72};
// The keys the keyboard draws (its size is its own), below its title.
inline constexpr Box kKeys{37, 219, 120, 19};
// A plate of hints, right of the LED.
inline constexpr Box kHelp{238, 200, 370, 76};
// The LED, centred under its title "Gate".
inline constexpr Knob kLedCentre{216, 231};

} // namespace qx::demo
