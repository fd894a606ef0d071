#include "qx_vst/modules/synth/ug_monostable.h"

#include <algorithm>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Monostable", [] { return static_cast<ug_base*>(new ug_monostable()); });

constexpr float kHigh = 1.0f / 3.0f;
constexpr float kLow = 1.0f / 6.0f;
} // namespace

const InternalPin ug_monostable::kPins[PN_COUNT] = {
    {L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", IO_AUDIO_RATE_INPUT, L""},
    {L"Pulse Length", DR_IN, DT_FSAMPLE, L"0.1", L"", IO_AUDIO_RATE_INPUT, L"10 Volt = 1 Second"},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
};

void ug_monostable::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &length);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
}

void ug_monostable::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&input), Buffer(&length), Buffer(&output)});
}

int64_t ug_monostable::PulseSamples(float lengthValue, float sampleRate)
{
    // In single precision, so that 0.1 V at 44100 Hz is 441 samples, not 440.
    const float n = lengthValue * sampleRate;
    if (!(n >= 1.0f)) // NaN, negative and zero: one sample
        return 1;
    if (!(n < (float)kMaxPulse))
        return kMaxPulse;
    return (int64_t)n;
}

void ug_monostable::open()
{
    ug_base::open();
    if (input && output)
        setSubProcess<&ug_monostable::process>();
    else
        setSubProcess<&ug_monostable::process_silent>();
    AddEventRunFunction<&ug_monostable::AnnounceOutput>(clock);
}

void ug_monostable::AnnounceOutput() { plugs[PN_SIGNAL_OUT]->TransmitState(clock, ST_STATIC); }

void ug_monostable::Rise(int64_t t, float lengthValue)
{
    if (outValue != 0.0f)
        return; // not retriggerable
    outValue = 0.5f;
    plugs[PN_SIGNAL_OUT]->TransmitState(t, ST_STATIC);
    const int64_t n = PulseSamples(lengthValue, getSampleRate());
    pulseEndTime = t + n;
    // A pulse longer than a block ends by a deferred call, so the module may
    // sleep meanwhile; a shorter one ends in the walk, which keeps running.
    endPosted = master && n > master->getBlockSize();
    if (endPosted)
        AddEventRunFunction<&ug_monostable::EndPulseNow>(pulseEndTime);
}

void ug_monostable::EndPulse(int64_t t)
{
    outValue = 0.0f;
    pulseEndTime = kNoPulse;
    endPosted = false;
    plugs[PN_SIGNAL_OUT]->TransmitState(t, ST_STATIC);
    ResetStaticCount();
}

void ug_monostable::EndPulseNow()
{
    // The walk may already have ended this pulse at its sample.
    if (pulseEndTime == kNoPulse || clock < pulseEndTime)
        return;
    EndPulse(clock);
    if (output)
        setSubProcess<&ug_monostable::process>();
}

void ug_monostable::OnPlugStateChange(int64_t, UPlug* plug, int32_t state)
{
    if (plug->index != PN_SIGNAL_IN)
        return; // the length is read when a pulse starts
    inputState = state;
    if (!input || !output)
        return;
    if (state != ST_RUN)
    {
        // A settled input is tested once, here.
        const float x = plug->getValue();
        if (inputHigh && x < kLow)
            inputHigh = false;
        else if (!inputHigh && x > kHigh)
        {
            inputHigh = true;
            Rise(clock, plugs[PN_PULSE_LENGTH]->getValue());
        }
        ResetStaticCount();
    }
    setSubProcess<&ug_monostable::process>();
}

void ug_monostable::process(int32_t o, int32_t n)
{
    const int32_t end = o + n;
    for (int32_t i = o; i < end; ++i)
    {
        const int64_t t = clock + (i - o);
        if (t >= pulseEndTime)
            EndPulse(t);
        const float x = input[i];
        if (inputHigh)
        {
            if (x < kLow)
                inputHigh = false;
        }
        else if (x > kHigh)
        {
            inputHigh = true;
            Rise(t, length ? length[i] : 0.0f);
        }
        output[i] = outValue;
    }
    // A running pulse with no deferred end keeps the walk awake until it ends.
    if (inputState != ST_RUN && (pulseEndTime == kNoPulse || endPosted))
    {
        staticCount -= n;
        if (staticCount <= 0)
            setIdle();
    }
}

void ug_monostable::process_silent(int32_t o, int32_t n)
{
    if (output)
        std::fill(output + o, output + o + n, 0.0f);
    setIdle();
}

} // namespace qx
