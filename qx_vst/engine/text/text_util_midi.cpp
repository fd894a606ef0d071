/*
 * Turns one constant enum-list text into a table of 128 controller names, and packs and scales
 * 14-bit controller values held in an int16_t. The table is a function-local static filled from
 * the text on the first call, and later calls only return a reference to it. The value helpers
 * share no state with it.
 */
#include "qx_vst/engine/text/text_util_midi.h"

#include "qx_vst/engine/text/enum_list.h"

namespace qx {

namespace {
// Both the name table and the pin list text come from this one literal, so an edit here changes
// both.
constexpr const wchar_t* kControllerList =
    L"<none>=-1,0 - Bank Select,1 - Mod Wheel,2 - Breath,3,4 - Foot pedal,5 - Portamento Time,"
    L"6 - Data Entry Slider,7 - Volume,8 - Balance,9,10 - Pan,11 - Expression,"
    L"12 - Effect 1 Control,13 - Effect 2 Control,14,15,16 - General Purpose Slider,"
    L"17 - General Purpose Slider,18 - General Purpose Slider,19 - General Purpose Slider,20,21,"
    L"22,23,24,25,26,27,28,29,30,31,32,33 - Mod Wheel LSB=33,34 - Breath LSB,35 - LSB,"
    L"36 - Foot LSB,37 - Portamento Time LSB,38 - Data Entry Slider LSB,39 - Volume LSB,"
    L"40 - Balance LSB,41,42 - Pan LSB=42,43 - Expression LSB,44 - Effect 1 LSB,"
    L"45 - Effect 2 LSB,46,47,48 - General Purpose LSB=48,49 - General Purpose LSB,"
    L"50 - General Purpose LSB,51 - General Purpose LSB,52,53,54,55,56,57,58,59,60,61,62,63,"
    L"64 - Hold Pedal=64,65 - Portamento,66 - Sustenuto,67 - Soft pedal,68 - Legato,"
    L"69 - Hold 2 Pedal,70 - Sound Variation,71 - Sound Timbre,72 - Release Time,"
    L"73 - Attack Time,74 - Sound Brightness,75 - Sound Control,76 - Sound Control,"
    L"77 - Sound Control,78 - Sound Control,79 - Sound Control,80 - General Purpose button,"
    L"81 - General Purpose button,82 - General Purpose button,83 - General Purpose button,84,85,"
    L"86,87,88,89,90,91 - Effects Level,92 - Tremelo Level,93 - Chorus Level,94 - Celeste level,"
    L"95 - phaser level,96 - Data button Increment,97 - data button decrement,98 - NRPN LO,"
    L"98/99 - NRPN HI,100 - RPN LO,100/101 - RPN HI,102=102,103,104,105,106,107,108,109,110,"
    L"111,112,113,114,115,116,117,118,119,120 - All sound off,121 - All controllers off,"
    L"122 - local keybord on/off,123 - All notes off,124 - Omni Off,125 - Omni on,"
    L"126 - Monophonic,127 - Polyphonic";
} // namespace

// The result is dropped; the call matters because it runs the static's initialiser, which
// allocates.
void InitialiseMidiControllerNames() { MidiControllerNames(); }

// Built on first use (a render without a MIDI monitor or the controller
// dialog never needs it), once, whichever thread asks first.
const std::vector<std::wstring>& MidiControllerNames()
{
    static const std::vector<std::wstring> names = [] {
        std::vector<std::wstring> n(128);
        EnumListIterator it(kControllerList);
        for (it.First(); !it.isDone(); it.Next())
            if (it.value() >= 0 && it.value() < 128)
                n[it.value()] = it.entryText();
        for (int i = 0; i < 128; ++i)
            if (n[i].empty())
            {
                // Numbers have at most three digits here, so the padding length cannot go below
                // zero; 7 gives "CC", two spaces, then "7".
                std::wstring number = std::to_wstring(i);
                n[i] = L"CC" + std::wstring(3 - number.size(), L' ') + number;
            }
        return n;
    }();
    return names;
}

const wchar_t* MidiControllerListText() { return kControllerList; }

// lsb is added unmasked, so it must be 0..127 to leave the high part alone: 8192 with lsb 5 gives
// 8197.
void SetController14Lsb(int16_t& value, int32_t lsb) { value = (int16_t)((value & 0x3F80) + lsb); }

// Keeps the low seven bits: 8197 with msb 127 gives 5 + 16256 = 16261.
void SetController14Msb(int16_t& value, int32_t msb) { value = (int16_t)((value & 0x7F) + msb * 128); }

// 16256 is 127 * 128, so non-zero low bits on a full high part exceed 1.0: 16383 gives about
// 1.0078.
float Controller14ToFloat(int16_t value) { return (float)value / 16256.0f; }

} // namespace qx
