/*
 * Generates a steady 1000 Hz sine: open derives a fixed phase step from the sample rate and
 * announces a running output, and process adds that step per sample, carrying the phase from block
 * to block.
 */
#include "qx_vst/modules/synth/ug_test_tone.h"

#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"1 KHz Tone", [] { return static_cast<ug_base*>(new ug_test_tone()); });

constexpr float kTwoPiThousand = 6283.1855f; // 2 pi x 1000 in single precision
constexpr float kTwoPi = 6.2831855f;
constexpr double kTwoPiExact = 6.283185307179586;
} // namespace

const InternalPin ug_test_tone::kPins[PN_COUNT] = {
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"Output Signal"},
};

void ug_test_tone::CreateFixedPlugs() { AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output); }

void ug_test_tone::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&output)});
}

void ug_test_tone::open()
{
    ug_base::open();
    phase = 0.0f;
    const float rate = getSampleRate();
    // At 44100 Hz this is about 0.1425 radians; without a valid rate the step is 0 and the output
    // stays at zero.
    step = rate > 0.0f ? kTwoPiThousand / rate : 0.0f;
    setSubProcess<&ug_test_tone::process>();
    plugs[PN_OUT]->TransmitState(clock, ST_RUN);
}

void ug_test_tone::process(int32_t o, int32_t n)
{
    float p = phase;
    for (int32_t i = o; i < o + n; ++i)
    {
        p += step;
        output[i] = 0.5f * std::sin(p);
        // Subtracting a turn, not resetting to 0, keeps the overshoot and so the pitch.
        if ((double)p > kTwoPiExact)
            p -= kTwoPi;
    }
    phase = p;
}

} // namespace qx
