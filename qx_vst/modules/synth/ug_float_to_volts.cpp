/*
 * Turns each Float In event into a target for an OutputRamp, which writes the audio output.
 * OnPlugStateChange sets the target and installs process_ramp, which runs until the ramp allows
 * sleep. The ramp has to be attached to the output plug in open before process_ramp first runs.
 */
#include "qx_vst/modules/synth/ug_float_to_volts.h"

#include <algorithm>

#include "qx_vst/engine/graph/internal_modules.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"FloatToVolts", [] { return static_cast<ug_base*>(new ug_float_to_volts()); });
} // namespace

const InternalPin ug_float_to_volts::kPins[PN_COUNT] = {
    {L"Smoothing", DR_IN, DT_ENUM, L"2", L"None,Fast (4 samp),Smooth (30ms)", 0, L""},
    {L"Float In", DR_IN, DT_FLOAT, L"", L"", 0, L""},
    {L"Volts Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
};

PinBinding ug_float_to_volts::assignPlugVariable(int32_t pinId)
{
    switch (pinId)
    {
    case PN_SMOOTHING: return Value(&smoothing);
    case PN_FLOAT_IN: return Value(&floatIn);
    default: return {}; // the output is the ramp's
    }
}

void ug_float_to_volts::CreateFixedPlugs()
{
    for (int32_t id = 0; id < PN_COUNT; ++id)
    {
        const PinBinding b = assignPlugVariable(id);
        AddPlug(kPins[id].direction, kPins[id].datatype, b.value, b.buffer);
    }
}

void ug_float_to_volts::getPinList(std::vector<InterfaceObject*>& pins)
{
    for (int32_t id = 0; id < PN_COUNT; ++id)
        pins.push_back(DescribePin(kPins[id], assignPlugVariable(id)));
}

int32_t ug_float_to_volts::RampLength(int32_t s, float sampleRate)
{
    switch (s)
    {
    case 1: return 4;
    // At 44100 Hz this is 1378 samples. The clamp bounds an oversized rate before the cast to
    // int32_t.
    case 2: return (int32_t)std::clamp(sampleRate, 0.0f, 1e9f) / 32; // about 31 ms
    default: return 0;
    }
}

void ug_float_to_volts::open()
{
    ug_base::open();
    ramp.Attach(plugs[PN_VOLTS_OUT]);
    // Writes the settled 0 once and announces it, then sleeps until a value.
    setSubProcess<&ug_float_to_volts::process_ramp>();
}

// The ramp keeps its own countdown to sleep, so it is restarted together with the module.
void ug_float_to_volts::Wake()
{
    ug_base::Wake();
    ramp.ResetCountdown();
}

void ug_float_to_volts::OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t)
{
    if (plug->index != PN_FLOAT_IN)
        return; // a new smoothing applies to the next value
    if (floatIn != floatIn)
        return; // NaN: the last value stays
    const float volts = std::clamp(floatIn, -kMaxVolts, kMaxVolts);
    // The value present at start-up is taken at once.
    const int32_t n = timestamp == 0 ? 0 : RampLength(smoothing, getSampleRate());
    // Volts become signal units, 10 V being 1.0: an input of 5 gives a target of 0.5. With n = 0
    // the output jumps.
    ramp.SetTargetIn(timestamp, volts * 0.1f, n);
    setSubProcess<&ug_float_to_volts::process_ramp>();
}

void ug_float_to_volts::process_ramp(int32_t o, int32_t n)
{
    // The ramp receives this by reference and can veto sleep; the module idles only if it is still
    // true afterwards.
    bool canSleep = true;
    ramp.Process(o, n, canSleep);
    if (canSleep)
        setIdle();
}

} // namespace qx
