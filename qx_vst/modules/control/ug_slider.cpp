/*
 * Turns a control value in volts into a signal that moves to each new value over a number of
 * samples. A change on "patchValue" gives the ramp a target and a length, process_ramp writes the
 * samples, and the module goes idle once the ramp allows it. The other inputs start no ramp; the
 * appearance is looked up when a value arrives, to choose the length. The ramp has to be attached
 * to its output plug before it processes.
 */
#include "qx_vst/modules/control/ug_slider.h"

#include <algorithm>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Slider", [] { return static_cast<ug_base*>(new ug_slider()); });
} // namespace

const InternalPin ug_slider::kPins[PN_COUNT] = {
    kMidiPins[0],
    kMidiPins[1],
    kMidiPins[2],
    kMidiPins[3],
    kMidiPins[4],
    kMidiPins[5],
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", IO_AUTO_CONFIGURE_PARAMETER, L""},
    {L"Lo Value", DR_IN, DT_FLOAT, L"0", L"", IO_PRIVATE, L""},
    {L"Hi Value", DR_IN, DT_FLOAT, L"10", L"", IO_PRIVATE, L""},
    {L"Appearance", DR_IN, DT_ENUM, L"1",
     L"None=-1,Plain Slider, Vert Slider, Horiz Slider, Knob, Button, Button (toggle),Plain "
     L"Button, Small Knob, Small Button, Small Button (Toggle)",
     IO_MINIMISED, L"Sets the appearance of the control"},
    {L"Show Readout", DR_IN, DT_BOOL, L"1", L"", IO_MINIMISED, L"Adds text readout of value"},
    {L"Show Title On Panel", DR_IN, DT_BOOL, L"1", L"", IO_MINIMISED,
     L"Leaves control's title blank on Control Panel"},
    {L"patchValue", DR_IN, DT_FLOAT, L"0", L"", IO_PRIVATE | IO_PATCH_STORE, L""},
    {L"patchValue", DR_OUT, DT_FLOAT, L"", L"", IO_PRIVATE | IO_UI_COMMUNICATION | IO_PATCH_STORE, L""},
    {L"Hint", DR_OUT, DT_TEXT, L"", L"", IO_UI_COMMUNICATION | IO_MINIMISED, L""},
};

void ug_slider::CreateFixedPlugs()
{
    // The plugs follow the order of Pin, because open and OnPlugStateChange go by index: "Signal
    // Out" is 6 and "patchValue" 12.
    AddMidiPlugs();
    AddPlug(DR_OUT, DT_FSAMPLE); // the ramp's
    AddPlug(DR_IN, DT_FLOAT, &loValue);
    AddPlug(DR_IN, DT_FLOAT, &hiValue);
    AddPlug(DR_IN, DT_ENUM, &appearance);
    // The readout and title settings share one variable, since neither value is used here.
    AddPlug(DR_IN, DT_BOOL, &scratchBool);
    AddPlug(DR_IN, DT_BOOL, &scratchBool);
    AddPlug(DR_IN, DT_FLOAT, &patchValue);
    // The second "patchValue" and "Hint" belong to the panel: no DSP plugs.
}

void ug_slider::getPinList(std::vector<InterfaceObject*>& pins)
{
    // The list starts at "Signal Out": its nine entries match kPins 6 to 14, after the six MIDI
    // pins.
    AppendPanelValuePins(pins, kPins,
                         {{},
                          Value(&loValue),
                          Value(&hiValue),
                          Value(&appearance),
                          Value(&scratchBool),
                          Value(&scratchBool),
                          Value(&patchValue),
                          {},
                          {}});
}

int32_t ug_slider::RampLength(int32_t a, float sampleRate)
{
    switch (a)
    {
    case SA_BUTTON:
    case SA_BUTTON_TOGGLE:
    case SA_PLAIN_BUTTON:
    case SA_SMALL_BUTTON: return 4;
    // At 44100 Hz this is 1378 samples, about 31 ms. The upper limit keeps the conversion within
    // int32_t.
    default: return (int32_t)std::clamp(sampleRate, 0.0f, 1e9f) / 32;
    }
}

void ug_slider::open()
{
    ug_base::open();
    ramp.Attach(plugs[PN_SIGNAL_OUT]);
    // Writes the settled 0 once and announces it, then sleeps until a value.
    setSubProcess<&ug_slider::process_ramp>();
}

void ug_slider::Wake()
{
    ug_base::Wake();
    ramp.ResetCountdown();
}

void ug_slider::OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t)
{
    if (plug->index != PN_PATCH_VALUE_IN)
        return;
    // Tested before the clamp, which would let NaN through into the ramp.
    if (patchValue != patchValue)
        return; // NaN: the last value stays
    // 5 V becomes 0.5. An infinite value is limited to 1e30 V before scaling.
    const float target = std::clamp(patchValue, -kMaxVolts, kMaxVolts) * 0.1f;
    // The stored value present at start-up is taken at once.
    const int32_t n = timestamp <= 0 ? 0 : RampLength(appearance, getSampleRate());
    ramp.SetTargetIn(clock, target, n);
    // process_ramp goes idle once the output has settled, so each accepted value sets the routine
    // again.
    setSubProcess<&ug_slider::process_ramp>();
}

void ug_slider::process_ramp(int32_t o, int32_t n)
{
    // Starts true and is handed to the ramp, which can withhold permission while it still has
    // work.
    bool canSleep = true;
    ramp.Process(o, n, canSleep);
    if (canSleep)
        setIdle();
}

} // namespace qx
