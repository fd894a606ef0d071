/*
 * Turns an input signal into a slowly updated display value for two panel modules that share one
 * base class. The sub-process picked by Scan gathers in `level` what the input did since the last
 * tick; Tick then compares it with `shown` and publishes a change. A tick queues the next one
 * until the input has settled, and `armed` records that one is pending, so OnPlugStateChange
 * starts a new chain only after the old one has ended. The LED also publishes from inside its
 * scan, so it lights at the exact sample but goes dark only at a tick.
 */
#include "qx_vst/modules/synth/ug_led.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registeredLed =
    InternalModules::Register(L"LED Indicator", [] { return static_cast<ug_base*>(new ug_led()); });
const bool registeredMeter =
    InternalModules::Register(L"Peak Meter", [] { return static_cast<ug_base*>(new ug_peak_meter()); });

constexpr float kLit = 100.0f;
} // namespace

// Rows follow the Pin enum. Publish finds its plug by index, so patchValue has to stay at index 5
// here and in the meter's table.
const InternalPin ug_led::kPins[PN_COUNT] = {
    {L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L"Input signal"},
    {L"Threshold", DR_IN, DT_FSAMPLE, L"3.333", L"100, 0, 10, 0", IO_LINEAR_INPUT,
     L"Voltage where light switches on"},
    {L"Appearance", DR_IN, DT_ENUM, L"0", L"LED", IO_PRIVATE, L"Not currently Used"},
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", IO_PRIVATE, L""},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", IO_PRIVATE, L""},
    {L"patchValue", DR_OUT, DT_FLOAT, L"0", L"", IO_IGNORE_PATCH_CHANGE | IO_PRIVATE | IO_PATCH_STORE, L""},
    {L"patchValue", DR_OUT, DT_FLOAT, L"", L"",
     IO_IGNORE_PATCH_CHANGE | IO_PRIVATE | IO_UI_COMMUNICATION | IO_PATCH_STORE, L""},
    {L"Show Title On Panel", DR_IN, DT_BOOL, L"1", L"", IO_PRIVATE | IO_UI_COMMUNICATION, L""},
};

// Slot 1 is Response where the LED has Threshold, and Dummy fills slot 4 so that patchValue keeps
// index 5.
const InternalPin ug_peak_meter::kMeterPins[PN_COUNT] = {
    {L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L"Input signal"},
    {L"Response", DR_IN, DT_ENUM, L"0", L"Decibel, Linear", 0, L""},
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", IO_PRIVATE, L""},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", IO_PRIVATE, L""},
    {L"Dummy", DR_IN, DT_BOOL, L"0", L"", IO_PRIVATE, L""},
    {L"patchValue", DR_OUT, DT_FLOAT, L"0", L"", IO_IGNORE_PATCH_CHANGE | IO_PRIVATE | IO_PATCH_STORE, L""},
    {L"patchValue", DR_OUT, DT_FLOAT, L"", L"",
     IO_IGNORE_PATCH_CHANGE | IO_PRIVATE | IO_UI_COMMUNICATION | IO_PATCH_STORE, L""},
    {L"Show Title On Panel", DR_IN, DT_BOOL, L"1", L"", IO_PRIVATE | IO_UI_COMMUNICATION, L""},
};

ug_led::ug_led()
{
    // Polyphony stops here; it takes all voices summed, without voice mutes.
    flags |= UGF_VOICE_COMBINER | UGF_NO_POLYPHONY;
    setIdle();
}

void ug_led::CreateFixedPlugs()
{
    // Linear inputs: voices meeting here are summed, not kept apart.
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &threshold)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    AddPlug(DR_IN, DT_ENUM, &scratchEnum);
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_OUT, DT_MIDI, &scratchMidi);
    AddPlug(DR_OUT, DT_FLOAT, &patchValue);
    // The second "patchValue" and "Show Title On Panel" are the panel's.
}

void ug_led::getPinList(std::vector<InterfaceObject*>& pins)
{
    // Bindings go by position: an empty entry marks a pin without a variable, and dropping one
    // would shift all that follow.
    AppendPins(pins, kPins,
               {Buffer(&input),
                Buffer(&threshold),
                Value(&scratchEnum),
                {},
                Value(&scratchMidi),
                Value(&patchValue),
                {},
                {}});
}

void ug_peak_meter::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    AddPlug(DR_IN, DT_ENUM, &response);
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_OUT, DT_MIDI, &scratchMidi);
    AddPlug(DR_IN, DT_BOOL, &scratchBool);
    AddPlug(DR_OUT, DT_FLOAT, &patchValue);
}

void ug_peak_meter::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kMeterPins,
               {Buffer(&input),
                Value(&response),
                {},
                Value(&scratchMidi),
                Value(&scratchBool),
                Value(&patchValue),
                {},
                {}});
}

void ug_led::open()
{
    ug_base::open();
    if (mode == kMeter)
        threshold = nullptr;
    SelectMode();
    // -1 is neither dark (0) nor kLit, so the LED's first tick sees a change and publishes. For
    // the meter -1 is also the decibel reading of silence, which is why it needs `published` as
    // well.
    shown = -1.0f;
    // At least a sample apart, whatever the rate.
    interval = std::max(1, (int32_t)std::clamp(getSampleRate(), 0.0f, 1e9f) / 6);
    QueueTick(0);
    armed = true;
}

void ug_led::SelectMode() { Scan(); }

void ug_led::Scan()
{
    if (mode == kMeter)
        setSubProcess<&ug_led::process_peak_scan>();
    else
        setSubProcess<&ug_led::process_threshold_scan>();
}

void ug_led::QueueTick(int64_t at) { AddEventRunFunction<&ug_led::Tick>(at); }

void ug_led::Tick()
{
    if (mode == kMeter)
        OnMeterTick();
    else
        OnLedTick();
}

void ug_led::Publish(int64_t at)
{
    // A lit LED goes out as 1000, a meter reading of 1.0 as 10.
    patchValue = shown * 10.0f;
    published = true;
    TransmitPinValue(at, plugs[PN_PATCH_VALUE]);
}

void ug_led::OnPlugStateChange(int64_t, UPlug* plug, int32_t state)
{
    if (sleeping && !(flags & UGF_SUSPENDED))
        Resume();
    if (plug->index != PN_SIGNAL_IN || state <= ST_STOP)
        return;
    Scan();
    // With a tick already pending, queueing another would start a second chain running beside the
    // first.
    if (!armed)
    {
        level = 0.0f;
        armed = true;
        QueueTick(clock + interval);
    }
    inputStopped = false;
}

void ug_led::process_threshold_scan(int32_t o, int32_t n)
{
    if (!input || !threshold)
        return;
    for (int32_t i = o; i < o + n; ++i)
    {
        // Strictly above, sample by sample; a NaN on either side does not light the LED.
        if (!(input[i] > threshold[i]))
            continue;
        level = kLit;
        // Lit for this tick: nothing more to look for until it ends.
        setSubProcess<&ug_base::process_nothing>();
        if (shown != kLit)
        {
            shown = kLit;
            // `clock` belongs to sample o, so a hit at i = 40 in a slice starting at 32 is stamped
            // clock + 8.
            Publish(clock + (i - o));
        }
        return;
    }
}

void ug_led::OnLedTick()
{
    // Usually the way to dark: no hit since the last tick left `level` at 0 while `shown` is still
    // kLit.
    if (shown != level)
    {
        shown = level;
        Publish(clock);
    }
    // `shown` is left alone here, so a steady input above the threshold keeps the LED lit while
    // the module sleeps.
    if (inputStopped)
    {
        armed = false;
        setIdle();
    }
    else
    {
        Scan();
        level = 0.0f;
        QueueTick(clock + interval);
    }
    // A settled input is looked at through one more tick, then the LED sleeps.
    if (plugs[PN_SIGNAL_IN]->state != ST_RUN)
        inputStopped = true;
}

void ug_led::process_peak_scan(int32_t o, int32_t n)
{
    if (!input)
        return;
    float peak = level;
    for (int32_t i = o; i < o + n; ++i)
        if (input[i] > peak) // NaN never is
            peak = input[i];
    level = peak;
}

float ug_led::MeterValue(float peak, int32_t r)
{
    // Full scale for the decibel reading is a peak of 0.5: d = 1, log10 gives 0, and the result is
    // 1.0. A peak of 0.05 gives d = 0.1, v = 50 and 0.5.
    float d = 2.0f * std::clamp(peak, -kMaxLevel, kMaxLevel);
    if (r == 1)
        return d;
    // Keeps log10 away from zero and negative peaks; the floor of -1 is already reached at d =
    // 0.0001.
    d = std::max(d, 1e-12f);
    const float v = 50.0f * std::log10(d) + 100.0f;
    return std::max(v, -100.0f) * 0.01f;
}

void ug_led::OnMeterTick()
{
    const float d = MeterValue(level != level ? 0.0f : level, response);
    float delta = d - shown;
    // Rising or a small fall lands on d exactly: shown + (d - shown) may miss
    // it by a rounding step, which would cost another tick to settle.
    if (delta > -0.5f)
        shown = d;
    else
    {
        // `delta` becomes the step really taken, so the tests below see a movement and keep
        // ticking. A fall from 1.0 to -1 takes four ticks.
        delta = -0.5f;
        shown -= 0.5f;
    }
    if (delta != 0.0f || !published)
        Publish(clock);
    // The next peak starts from the present sample; NaN counts as silence.
    float s = plugs[PN_SIGNAL_IN]->getValue();
    if (s != s)
        s = 0.0f;
    s = std::clamp(s, -kMaxLevel, kMaxLevel);
    // Another tick is needed while the input runs, the display still moves, or the present sample
    // differs from the peak just shown. Otherwise the chain ends, and OnPlugStateChange arms it
    // again.
    if (s != level || delta != 0.0f || plugs[PN_SIGNAL_IN]->state == ST_RUN)
    {
        QueueTick(clock + interval);
        level = s;
    }
    else
        armed = false;
}

} // namespace qx
