#pragma once
// MIDI controller names and 14-bit controller values.
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

// Makes the process-wide list of the 128 controller names if it is not made
// yet (before the audio thread needs it); any thread.
void InitialiseMidiControllerNames();
// The list (index = controller number), made on first use.
const std::vector<std::wstring>& MidiControllerNames();
// The built-in enum-list text the names come from ("<none>=-1,0 - Bank
// Select,..."), the list of controller-choosing pins.
const wchar_t* MidiControllerListText();

// value := (value & 0x3F80) + lsb, resp. (value & 0x7F) + msb * 128.
void SetController14Lsb(int16_t& value, int32_t lsb);
void SetController14Msb(int16_t& value, int32_t msb);
// value / 16256, so a full 7-bit high part gives 1.0.
float Controller14ToFloat(int16_t value);

} // namespace qx
