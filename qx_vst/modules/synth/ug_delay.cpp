#include "qx_vst/modules/synth/ug_delay.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/platform/memory/address_space.h"

namespace qx {

namespace {
const bool registeredDelay =
    InternalModules::Register(L"Delay", [] { return static_cast<ug_base*>(new ug_delay()); });
const bool registeredDelay2 =
    InternalModules::Register(L"Delay2", [] { return static_cast<ug_base*>(new ug_delay2()); });

// Far past 10 s at any real sample rate; keeps a garbage rate from
// overflowing the length.
constexpr double kLongestLine = double(1 << 26);

inline bool IsFinite(float x)
{
    return std::fabs(x) <= 3.40282347e+38f; // false for NaN and both infinities
}

// Delay in samples (1..length) for modulation m, and (WithFrac) the fraction
// towards the next newer sample; c is the modulation giving the whole line.
template <bool WithFrac> inline int32_t DelayAt(float c, int32_t length, float m, float& frac)
{
    const float lf = (float)length;
    const float p = (c - m) * lf;
    frac = 0.0f;
    if (!(p >= 1.0f)) // the top of the range and above; NaN as the top
        return length;
    if (p >= lf)
        return 1;
    const int32_t e = (int32_t)p;
    if constexpr (WithFrac)
        frac = p - (float)e;
    return length + 1 - e;
}
} // namespace

const InternalPin ug_delay::kPins[PN_COUNT] = {
    {L"Signal In", DR_IN, DT_FSAMPLE, L"", L"", IO_LINEAR_INPUT, L""},
    {L"Modulation", DR_IN, DT_FSAMPLE, L"5", L"5,-5,5,-5", IO_AUDIO_RATE_INPUT,
     L"Varies the delay time dynamically ( -5V to +5V )"},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Delay Time (secs)", DR_IN, DT_FLOAT, L"0.25", L"", IO_MINIMISED,
     L"Max delay time in Seconds. Limited to maximum 10s."},
    {L"Interpolate Output", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED,
     L"Provides smoother modulation of delay time, but increases CPU load"},
    {L"Feedback", DR_IN, DT_FSAMPLE, L"0", L"10,0,10,0", IO_AUDIO_RATE_INPUT, L""},
};

const InternalPin ug_delay2::kPins[PN_COUNT] = {
    {L"Signal In", DR_IN, DT_FSAMPLE, L"", L"", IO_LINEAR_INPUT, L""},
    {L"Modulation", DR_IN, DT_FSAMPLE, L"10", L"10,0,10,0", IO_AUDIO_RATE_INPUT,
     L"Varies the delay time dynamically ( 0 to 10V )"},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Delay Time (secs)", DR_IN, DT_FLOAT, L"1.0", L"", IO_MINIMISED,
     L"Max delay time in Seconds. Limited to maximum 10s."},
    {L"Interpolate Output", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED,
     L"Provides smoother modulation of delay time, but increases CPU load"},
    {L"Feedback", DR_IN, DT_FSAMPLE, L"0", L"10,0,10,0", IO_AUDIO_RATE_INPUT, L""},
};

ug_delay::ug_delay() = default;

ug_delay2::ug_delay2()
{
    modOffset = 1.0f;
    delayTime = 1.0f;
}

void ug_delay::CreateFixedPlugs()
{
    // Linear in the signal: voices may meet one shared delay.
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &modulation);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
    AddPlug(DR_IN, DT_FLOAT, &delayTime);
    AddPlug(DR_IN, DT_BOOL, &interpolate);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &feedback);
}

void ug_delay::AppendPinsOf(std::vector<InterfaceObject*>& pins, const InternalPin (&table)[PN_COUNT])
{
    AppendPins(pins, table,
               {Buffer(&input), Buffer(&modulation), Buffer(&output), Value(&delayTime), Value(&interpolate),
                Buffer(&feedback)});
}

void ug_delay::getPinList(std::vector<InterfaceObject*>& pins) { AppendPinsOf(pins, kPins); }

void ug_delay2::getPinList(std::vector<InterfaceObject*>& pins) { AppendPinsOf(pins, kPins); }

int32_t ug_delay::LineLength(float sampleRate, float seconds)
{
    const float v = sampleRate * seconds;
    if (!(v == v) || v < 1.0f) // NaN (a NaN time is taken as 0), zero, negative
        return 1;
    double l = v > sampleRate * 10.0f ? std::trunc((double)sampleRate) * 10.0 : std::trunc((double)v);
    l = std::min(l, kLongestLine);
    return l >= 1.0 ? (int32_t)l : 1;
}

float ug_delay::InitialDelayTime() const
{
    // The value the first event will bring, so the line is sized at open and
    // that event finds it the right size.
    const UPlug* p = plugs.size() > PN_TIME ? plugs[PN_TIME] : nullptr;
    if (p && !p->connections.empty())
    {
        const UPlug* from = p->connections.front()->from;
        if (from && from->datatype == DT_FLOAT && from->value)
            return *from->valueAs<float>();
    }
    return delayTime;
}

void ug_delay::Reallocate()
{
    length = LineLength(getSampleRate(), delayTime);
    // Reuses the memory when it is long enough. A line nothing has written to
    // since its last clear needs zeros only where it grows: the time's first
    // event sizes again a line open made, and 10 s of line cleared twice made
    // most of the first block.
    const size_t size = (size_t)length + 1;
    if (size > line.capacity())
    {
        // The new line's pages brought in at once: one call in place of a page
        // fault per 4 KiB as the zeros below are written.
        std::vector<float> fresh;
        fresh.reserve(size);
        platform::PrefaultPages(fresh.data(), size * sizeof(float));
        line.swap(fresh);
    }
    if (lineSilent)
        line.resize(size, 0.0f);
    else
        line.assign(size, 0.0f);
    lineSilent = true;
    writeIndex = 0;
}

void ug_delay::open()
{
    ug_base::open();
    plugs[PN_OUT]->TransmitState(clock, ST_RUN);
    if (line.empty())
    {
        const float t = delayTime;
        delayTime = InitialDelayTime();
        Reallocate();
        delayTime = t;
    }
    // Until the first input state arrives: drain (an unwired delay sleeps).
    saved = nullptr;
    staticCount = DrainCount();
    ChooseProcess();
}

int32_t ug_delay::DrainCount()
{
    // At least a block, so a sleeping output's buffer is zero everywhere
    // even for a line shorter than a block.
    ResetStaticCount();
    return std::max(staticCount, length);
}

template <bool Interp, bool ModRuns, bool FbRuns> void ug_delay::process(int32_t o, int32_t n)
{
    lineSilent = false;
    float* __restrict buf = line.data();
    const int32_t size = length + 1;
    const float* __restrict in = input + o;
    const float* __restrict mod = modulation + o;
    const float* __restrict fbs = feedback + o;
    float* __restrict out = output + o;
    const int32_t len = length;
    const float c = modOffset;
    int32_t w = writeIndex;
    float last = lastOut;
    float frac = 0.0f;
    int32_t d = DelayAt<Interp>(c, len, mod[0], frac);
    float fb = fbs[0];
    for (int32_t i = 0; i < n; ++i)
    {
        if constexpr (FbRuns)
            fb = fbs[i];
        float x = in[i] + fb * last;
        if (!IsFinite(x)) // a NaN input or runaway feedback must not stay in the line
            x = 0.0f;
        buf[w] = x;
        if constexpr (ModRuns)
            d = DelayAt<Interp>(c, len, mod[i], frac);
        int32_t r = w - d;
        if (r < 0)
            r += size;
        float y;
        if constexpr (Interp)
        {
            const int32_t r1 = r + 1 == size ? 0 : r + 1;
            // In double: the difference of two huge samples cannot overflow.
            y = (float)((double)buf[r] + ((double)buf[r1] - (double)buf[r]) * (double)frac);
        }
        else
            y = buf[r];
        out[i] = y;
        last = y;
        if (++w == size)
            w = 0;
    }
    writeIndex = w;
    lastOut = last;
}

void ug_delay::ChooseProcess()
{
    if (!input || !modulation || !feedback || !output || line.empty())
    {
        setSubProcess<&ug_base::process_nothing>();
        return;
    }
    const bool m = plugs[PN_MODULATION]->state == ST_RUN;
    const bool f = plugs[PN_FEEDBACK]->state == ST_RUN;
    SubProcessFn fn;
    if (interpolate)
        fn = m ? (f ? [](ug_base* s, int32_t o,
                         int32_t n) { static_cast<ug_delay*>(s)->process<true, true, true>(o, n); }
                    : [](ug_base* s, int32_t o,
                         int32_t n) { static_cast<ug_delay*>(s)->process<true, true, false>(o, n); })
               : (f ? [](ug_base* s, int32_t o,
                         int32_t n) { static_cast<ug_delay*>(s)->process<true, false, true>(o, n); }
                    : [](ug_base* s, int32_t o, int32_t n) {
                          static_cast<ug_delay*>(s)->process<true, false, false>(o, n);
                      });
    else
        fn = m ? (f ? [](ug_base* s, int32_t o,
                         int32_t n) { static_cast<ug_delay*>(s)->process<false, true, true>(o, n); }
                    : [](ug_base* s, int32_t o,
                         int32_t n) { static_cast<ug_delay*>(s)->process<false, true, false>(o, n); })
               : (f ? [](ug_base* s, int32_t o,
                         int32_t n) { static_cast<ug_delay*>(s)->process<false, false, true>(o, n); }
                    : [](ug_base* s, int32_t o, int32_t n) {
                          static_cast<ug_delay*>(s)->process<false, false, false>(o, n);
                      });
    if (plugs[PN_IN]->state == ST_RUN)
        setSubProcess(fn);
    else
    {
        saved = fn;
        setSubProcess<&ug_delay::process_drain>();
    }
}

void ug_delay::OnPlugStateChange(int64_t t, UPlug* plug, int32_t /*state*/)
{
    if (plug->index == PN_TIME)
    {
        Reallocate();
        return;
    }
    if (plug->index == PN_IN)
    {
        staticCount = DrainCount();
        plugs[PN_OUT]->TransmitState(t, ST_RUN);
    }
    ChooseProcess();
}

void ug_delay::process_drain(int32_t o, int32_t n)
{
    saved(this, o, n);
    const float* y = output + o;
    for (int32_t i = 0; i < n; ++i)
        if (y[i] != 0.0f)
        {
            staticCount = DrainCount();
            return;
        }
    staticCount -= n;
    if (staticCount > 0)
        return;
    setIdle();
    plugs[PN_OUT]->TransmitState(clock + n, ST_STATIC);
}

} // namespace qx
