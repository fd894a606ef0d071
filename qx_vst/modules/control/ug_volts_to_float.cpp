/*
 * Turns a signal into a level and sends it as a float at a steady rate, in volts or decibels. The
 * response selects three things together: the smoothing coefficients, the routine that updates
 * level, and the conversion in OutputFor. Report reads the level, sends it if it moved and books
 * the next report, with pending keeping a single chain of them. Once the input is no longer
 * running and a later report finds nothing new, the module sleeps until a plug reports again.
 */
#include "qx_vst/modules/control/ug_volts_to_float.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"VoltsToFloat", [] { return static_cast<ug_base*>(new ug_volts_to_float()); });
const bool registered2 = InternalModules::Register(
    L"VoltsToFloat2", [] { return static_cast<ug_base*>(new ug_volts_to_float2()); });

// Serves both as the smallest change worth sending and as the floor for the logarithm: 20 *
// log10(1e-8) is -160, so the decibel scale has no jump there.
constexpr float kSilent = 1e-8f;

// The share of the distance to the target that is left after one sample; after the given seconds
// 1/e of it remains. For 0.1 s at 44100 Hz this is exp(-1/4410), about 0.99977.
float TimeConstant(float sampleRate, float seconds) { return std::exp(-1.0f / (sampleRate * seconds)); }
} // namespace

const InternalPin ug_volts_to_float::kPins[PN_COUNT] = {
    {L"Volts In", DR_IN, DT_FSAMPLE, L"", L"None,Fast (4 samp),Smooth (30ms)", IO_LINEAR_INPUT, L""},
    {L"Response", DR_IN, DT_ENUM, L"4",
     L"dB VU,dB PPM,dB Peak,dB HeadRoom, Volts DC (Fast), Volts DC Average, Volts RMS, Clip "
     L"Detect",
     0, L""},
    {L"Update Rate", DR_IN, DT_ENUM, L"10", L"1 Hz=1,5 Hz=5,10 Hz=10,20 Hz=20,40 Hz=40", 0, L""},
    {L"Float Out", DR_OUT, DT_FLOAT, L"", L"", 0, L""},
};

ug_volts_to_float::ug_volts_to_float()
{
    // Voices meeting here are summed; polyphony stops here.
    flags |= UGF_VOICE_COMBINER | UGF_NO_POLYPHONY;
    setIdle();
}

// The base constructor has already set both flags; only the polyphony ban is lifted, and voices
// are still combined.
ug_volts_to_float2::ug_volts_to_float2() { flags &= ~(uint32_t)UGF_NO_POLYPHONY; }

// The one place that ties pins to variables. CreateFixedPlugs and getPinList both use it, so the
// plugs and their descriptions cannot disagree.
PinBinding ug_volts_to_float::assignPlugVariable(int32_t pinId)
{
    switch (pinId)
    {
    case PN_VOLTS_IN: return Buffer(&input);
    case PN_RESPONSE: return Value(&response);
    case PN_UPDATE_RATE: return Value(&updateRate);
    case PN_FLOAT_OUT: return Value(&floatOut);
    default: return {};
    }
}

void ug_volts_to_float::CreateFixedPlugs()
{
    // Plugs are added in pin order, which lets the rest of the class index plugs by pin id.
    for (int32_t id = 0; id < PN_COUNT; ++id)
    {
        const PinBinding b = assignPlugVariable(id);
        UPlug* p = AddPlug(kPins[id].direction, kPins[id].datatype, b.value, b.buffer);
        if (kPins[id].flags & IO_LINEAR_INPUT)
            p->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    }
}

void ug_volts_to_float::getPinList(std::vector<InterfaceObject*>& pins)
{
    for (int32_t id = 0; id < PN_COUNT; ++id)
        pins.push_back(DescribePin(kPins[id], assignPlugVariable(id)));
}

int32_t ug_volts_to_float::PeriodFor(float sampleRate, int32_t rate)
{
    // A rate <= 0 from a project would give a period <= 0, and a report
    // rescheduled at its own time would never let the clock move on.
    const double p = (double)sampleRate / ((double)rate + 0.03);
    // At 44100 Hz a rate of 10 gives 44100 / 10.03, cut to 4396 samples. The added 0.03 keeps the
    // divisor from being zero for a whole-number rate, and limiting before the cast keeps the
    // result within int32_t.
    return (int32_t)std::clamp(p, 1.0, 1e9);
}

float ug_volts_to_float::OutputFor(int32_t r, float b)
{
    switch (r)
    {
    case kVu:
    case kPpm:
    case kPeak:
    case kHeadRoom:
    {
        // A level of 0.5 is -6.02 dB for peak, -3.02 for VU and PPM, and 6.02 for headroom, which
        // counts downwards from full level. The volt responses and clip detection return 5.0 for
        // it.
        float db = b < kSilent ? -160.0f : 20.0f * std::log10(b);
        if (r == kVu || r == kPpm)
            db += 3.0f;
        return r == kHeadRoom ? -db : db;
    }
    default: return b * 10.0f;
    }
}

void ug_volts_to_float::SetUpResponse()
{
    const float rate = getSampleRate();
    switch (response)
    {
    case kPpm:
        attack = TimeConstant(rate, 0.017f);
        release = TimeConstant(rate, 0.65f);
        break;
    case kPeak:
    case kHeadRoom:
    case kDcFast:
    case kClipDetect:
        // An attack of 0 makes the level jump to a higher input within one sample; only the fall
        // is smoothed.
        attack = 0.0f;
        release = TimeConstant(rate, 0.03f);
        break;
    default: // VU, the average, RMS and values outside the list
        attack = release = TimeConstant(rate, 0.1f);
        break;
    }
    Measure();
}

void ug_volts_to_float::Measure()
{
    switch (response)
    {
    case kPeak:
    case kHeadRoom: setSubProcess<&ug_volts_to_float::process_peak>(); break;
    // Nothing is measured per sample here, because Report reads the pin's value itself.
    case kDcFast: setSubProcess<&ug_base::process_nothing>(); break;
    case kDcAverage: setSubProcess<&ug_volts_to_float::process_average>(); break;
    case kClipDetect: setSubProcess<&ug_volts_to_float::process_clip>(); break;
    default: setSubProcess<&ug_volts_to_float::process_rms>(); break;
    }
}

void ug_volts_to_float::ScheduleReport(int64_t at)
{
    pending = true;
    AddEventRunFunction<&ug_volts_to_float::Report>(at);
}

void ug_volts_to_float::open()
{
    ug_base::open();
    SetUpResponse();
    period = PeriodFor(getSampleRate(), updateRate);
    // Far from any ordinary level, so the first report is sent even when the level is 0.
    lastSent = -1000.0f;
    isStatic = false;
    // One-pole smoothing of the squared signal at 100 Hz, about 0.986 per sample at 44100 Hz.
    rmsCoefficient = std::exp(-2.0f * 3.14159265f * 100.0f / getSampleRate());
    ScheduleReport(0);
}

void ug_volts_to_float::OnPlugStateChange(int64_t, UPlug* plug, int32_t state)
{
    if (sleeping && !(flags & UGF_SUSPENDED))
        Resume();
    if (plug->index == PN_RESPONSE)
    {
        SetUpResponse();
        // The same level means another value in another response.
        lastSent = -1000.0f;
    }
    else if (plug->index == PN_UPDATE_RATE)
        period = PeriodFor(getSampleRate(), updateRate);
    else if (plug->index == PN_VOLTS_IN && state != ST_STOP)
    {
        Measure();
        isStatic = false;
    }
    else
        return;
    // A new response or rate is reported too, even by a module that slept:
    // otherwise its reading would wait for the next input change.
    if (!pending)
        ScheduleReport(clock + period);
}

void ug_volts_to_float::Report()
{
    // Written as negated comparisons so that NaN is caught too. Both running values feed back into
    // themselves, so a bad one would otherwise stay in the filter for good.
    if (!(level < kMaxLevel) || !(level > -kMaxLevel))
        level = 0.0f;
    if (!(meanSquare < kMaxLevel))
        meanSquare = 0.0f;
    float b = level;
    if (response == kDcFast)
    {
        b = plugs[PN_VOLTS_IN]->getValue();
        if (!(std::fabs(b) < kMaxLevel)) // NaN and infinities read as 0
            b = 0.0f;
    }
    // The raw level is compared, not the converted output, which is why a change of response has
    // to reset lastSent.
    if (std::fabs(lastSent - b) >= kSilent)
    {
        isStatic = false;
        lastSent = b;
        floatOut = OutputFor(response, b);
        TransmitPinValue(clock, plugs[PN_FLOAT_OUT]);
    }
    // Cleared once it has been read, so each period is judged on its own: a clip sends 10, and the
    // next period without one sends 0. Measure below puts process_clip back to work.
    if (response == kClipDetect)
        level = 0.0f;
    if (isStatic)
    {
        pending = false;
        setIdle();
    }
    else
    {
        Measure();
        ScheduleReport(clock + period);
    }
    // Set last, so the module cannot sleep in the same report that first finds the input at rest.
    if (plugs[PN_VOLTS_IN]->state != ST_RUN)
        isStatic = true;
}

void ug_volts_to_float::process_rms(int32_t o, int32_t n)
{
    if (!input)
        return;
    const float* x = input + o;
    const float c = rmsCoefficient, up = attack, down = release;
    float ms = meanSquare, l = level;
    for (int32_t i = 0; i < n; ++i)
    {
        const float s = x[i] * x[i];
        // Two stages: the square is smoothed first, then the level follows its root with the
        // attack or release coefficient. With a coefficient of 0.9, a level of 0 moves to 0.1 when
        // the root is 1.
        ms = (ms - s) * c + s;
        const float r = std::sqrt(ms);
        l = r + (l - r) * (l < r ? up : down);
    }
    meanSquare = ms;
    level = l;
}

void ug_volts_to_float::process_peak(int32_t o, int32_t n)
{
    if (!input)
        return;
    const float* x = input + o;
    const float up = attack, down = release;
    float l = level;
    for (int32_t i = 0; i < n; ++i)
    {
        const float a = std::fabs(x[i]);
        // The level falls towards the present magnitude, not towards zero. With a release of 0.03
        // s, a peak of 1 is down to about 0.37 after 1323 silent samples at 44100 Hz.
        l = a + (l - a) * (l < a ? up : down);
    }
    level = l;
}

void ug_volts_to_float::process_average(int32_t o, int32_t n)
{
    if (!input)
        return;
    const float* x = input + o;
    // SetUpResponse gives attack and release the same value for this response, so one coefficient
    // is enough. The level keeps its sign, unlike in the other routines.
    const float c = attack;
    float l = level;
    for (int32_t i = 0; i < n; ++i)
        l = (l - x[i]) * c + x[i];
    level = l;
}

void ug_volts_to_float::process_clip(int32_t o, int32_t n)
{
    if (!input)
        return;
    const float* x = input + o;
    for (int32_t i = 0; i < n; ++i)
        if (std::fabs(x[i]) >= 1.0f)
        {
            level = 1.0f;
            // Clipped in this period: nothing more to find until the report.
            setSubProcess<&ug_base::process_nothing>();
            return;
        }
}

} // namespace qx
