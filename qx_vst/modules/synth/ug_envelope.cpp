/*
 * Runs a gated envelope as a chain of segments, each a member function that writes samples and
 * advances clock by what it wrote. The base class follows the gate, picks the next segment and
 * drives the current one through runSegments; the derived class's StartSegment sets the target and
 * chooses the segment function from which inputs are streaming. The step field links the two:
 * NextSegment leaves it at 0 for a hold and nonzero for a move, and StartSegment reads it. A
 * currentSegment equal to lastSegment means the final fall to 0, or rest after it.
 */
#include "qx_vst/modules/synth/ug_envelope.h"

#include <algorithm>
#include <cmath>

namespace qx {

// --- ug_envelope_base ---

ug_envelope_base::ug_envelope_base() : segment(nullptr) { setPlain(); }

void ug_envelope_base::setPlain()
{
    gateScanning = false;
    setSubProcess<&ug_envelope_base::process_plain, &ug_envelope_base::process_plain_together>();
}

void ug_envelope_base::setGateScan()
{
    gateScanning = true;
    setSubProcess<&ug_envelope_base::process_gate_scan>();
}

void ug_envelope_base::open()
{
    ug_base::open();
    currentSegment = lastSegment;
    step = 0.0f;
    auto buffer = [this](int32_t i) { return i >= 0 && getPlug(i) ? getPlug(i)->getBuffer() : nullptr; };
    output = buffer(outputPlug);
    gate = buffer(gatePlug);
    overall = buffer(overallPlug);
    ResetStaticCount();
    // Needs currentSegment, step and the buffers set above, since it chooses what to run from
    // them.
    StartSegment(); // at rest: 0, static
}

void ug_envelope_base::Wake()
{
    ug_base::Wake();
    currentSegment = lastSegment;
    level = 0.0f;
    step = 0.0f;
    gateState = false;
    // A voice suspended while held was never released; without this its gate,
    // already on, would not start a new attack.
    released = true;
    Resume();
    ResetStaticCount();
    StartSegment(); // at rest at 0, not at the old voice's level
    // A woken voice whose gate is already on attacks from 0.
    AddEventRunFunction<&ug_envelope_base::ApplyGateNow>(clock);
}

// Runs as an event, so the gate's value is read when the event is handled and not while Wake is
// still resetting the state.
void ug_envelope_base::ApplyGateNow() { OnGate(plugs[gatePlug]->getValue()); }

// Acts on changes alone; a NaN gate compares as off. As an example take sustainSegment 2 and
// lastSegment 5: a release during sustain goes on to segment 3, while one during the attack skips
// straight to 5. Starting at -1 makes NextSegment enter segment 0.
void ug_envelope_base::OnGate(float x)
{
    const bool on = x > 0.0f;
    if (on == gateState)
        return;
    gateState = on;
    if (on)
    {
        if (released)
        {
            released = false;
            currentSegment = -1;
            NextSegment();
        }
    }
    else if (!released)
    {
        released = true;
        if (!(currentSegment == sustainSegment && sustainSegment < lastSegment))
            currentSegment = (int16_t)(lastSegment - 1);
        NextSegment();
    }
}

void ug_envelope_base::NextSegment()
{
    step = 0.0f;
    if (currentSegment < lastSegment)
    {
        // While the gate is on, the sustain segment is not left: step stays 0, which turns the
        // finished ramp into a hold. At lastSegment nothing advances either, so the envelope comes
        // to rest.
        if (currentSegment != sustainSegment || plugs[gatePlug]->getValue() <= 0.0f)
        {
            ++currentSegment;
            step = 1.0f; // moving; the real step comes with the segment
        }
    }
    if (plugs[gatePlug]->state != ST_RUN)
        setPlain();
    StartSegment();
}

// Progress is read from clock, so a segment must advance it by exactly the samples it has
// finished. Take 64 samples at clock 1000 with 20 left in a ramp: the ramp writes 20 and clock
// becomes 1020. The next call finds the ramp used up, moves to the next segment without advancing
// clock, and that segment gets the other 44.
void ug_envelope_base::runSegments(int32_t offset, int32_t count)
{
    const int64_t end = clock + count;
    int32_t remaining = count;
    while (remaining > 0 && segment)
    {
        (this->*segment)(offset, remaining);
        const int32_t left = (int32_t)(end - clock);
        offset += remaining - left;
        remaining = left;
    }
}

void ug_envelope_base::process_plain(int32_t offset, int32_t count)
{
    const int64_t start = clock;
    runSegments(offset, count);
    // The segments moved clock so that state changes in mid-slice carry the right time; the slice
    // must leave it as it found it.
    clock = start;
}

// A ramp is one chain of adds, each sample waiting on the one before; the
// ramps of clones whose ramp goes on past the slice run interleaved, four at
// a time, each by the same adds as seg_ramp. Any other clone runs its own
// segments, in list order.
void ug_envelope_base::process_plain_together(ug_base* const* m, int32_t count, int32_t offset, int32_t n)
{
    ug_envelope_base* group[4];
    int w = 0;
    auto flush = [&] {
        switch (w)
        {
        case 4: RampInterleaved<4>(group, offset, n); break;
        case 3: RampInterleaved<3>(group, offset, n); break;
        case 2: RampInterleaved<2>(group, offset, n); break;
        case 1: RampInterleaved<1>(group, offset, n); break;
        default: break;
        }
        w = 0;
    };
    for (int32_t k = 0; k < count; ++k)
    {
        auto* e = static_cast<ug_envelope_base*>(m[k]);
        // The ramp must cover the whole slice, because the interleaved loop cannot change segment.
        // With n at 32, a clone with 100 samples left joins a group and one with 20 runs alone.
        if (e->segment == &ug_envelope_base::seg_ramp && e->samplesLeft >= n)
        {
            group[w++] = e;
            if (w == 4)
                flush();
        }
        else
        {
            // Ramps already waiting come earlier in the list, so they are written first.
            flush();
            e->process_plain(offset, n);
        }
    }
    flush();
}

template <int W> void ug_envelope_base::RampInterleaved(ug_envelope_base* const* e, int32_t offset, int32_t n)
{
    float* out[W];
    float s[W], ds[W];
    for (int w = 0; w < W; ++w)
    {
        out[w] = e[w]->output + offset;
        s[w] = e[w]->scaledLevel;
        ds[w] = e[w]->scaledStep;
    }
    for (int32_t i = 0; i < n; ++i)
#pragma GCC unroll 4 // the levels stay in registers
        for (int w = 0; w < W; ++w)
            out[w][i] = (s[w] += ds[w]);
    for (int w = 0; w < W; ++w)
    {
        ug_envelope_base* x = e[w];
        x->samplesLeft -= n;
        x->level += x->step * (float)n;
        x->scaledLevel = s[w];
        // Replaces the last sample by the exact end value, as repeated adds gather rounding error.
        // The next segment starts with the next slice, when seg_ramp finds no samples left.
        if (x->samplesLeft == 0)
        {
            x->level = x->target;
            x->output[offset + n - 1] = x->overallLevel * x->target;
        }
    }
}

// Splits the slice where the gate crosses zero. After OnGate, gateState agrees with gate[j], so
// the next search moves on by at least one sample and the loop ends.
void ug_envelope_base::process_gate_scan(int32_t offset, int32_t count)
{
    const int64_t start = clock;
    const int32_t end = offset + count;
    int32_t i = offset;
    for (;;)
    {
        int32_t j = i;
        while (j < end && (gate[j] > 0.0f) == gateState)
            ++j;
        runSegments(i, j - i);
        if (j == end)
            break;
        clock = start + (j - offset); // the change takes effect at its own sample
        OnGate(gate[j]);
        i = j;
    }
    clock = start;
}

// The segments shared by both envelopes.

void ug_envelope_base::seg_idle(int32_t, int32_t count) { clock += count; }

void ug_envelope_base::seg_static(int32_t offset, int32_t count)
{
    std::fill(output + offset, output + offset + count, overallLevel * level);
    clock += count;
    staticCount -= count;
    if (staticCount <= 0)
    {
        // A streaming gate has to be scanned for the next attack, so the module may not sleep
        // then; it runs seg_idle instead.
        if (plugs[gatePlug]->state != ST_RUN)
            setIdle();
        segment = &ug_envelope_base::seg_idle;
    }
}

void ug_envelope_base::seg_hold_overall_streaming(int32_t offset, int32_t count)
{
    for (int32_t i = offset; i < offset + count; ++i)
        output[i] = overall[i] * level;
    clock += count;
}

void ug_envelope_base::seg_ramp(int32_t offset, int32_t count)
{
    if (samplesLeft <= 0)
    {
        // Returns without moving clock; runSegments then calls whichever segment was chosen for
        // the same samples.
        NextSegment();
        return;
    }
    const int32_t n = std::min(count, samplesLeft);
    samplesLeft -= n;
    level += step * (float)n;
    float s = scaledLevel;
    const float ds = scaledStep;
    for (int32_t i = offset; i < offset + n; ++i)
        output[i] = (s += ds);
    scaledLevel = s;
    if (samplesLeft == 0)
    {
        level = target;
        output[offset + n - 1] = overallLevel * target;
    }
    clock += n;
}

void ug_envelope_base::seg_ramp_overall_streaming(int32_t offset, int32_t count)
{
    if (samplesLeft <= 0)
    {
        NextSegment();
        return;
    }
    const int32_t n = std::min(count, samplesLeft);
    samplesLeft -= n;
    float l = level;
    // The level is stepped by itself and scaled per sample, since the overall input changes under
    // the ramp and a prescaled step would be wrong.
    for (int32_t i = offset; i < offset + n; ++i)
        output[i] = overall[i] * (l += step);
    level = l;
    if (samplesLeft == 0)
    {
        level = target;
        output[offset + n - 1] = overall[offset + n - 1] * target;
    }
    clock += n;
}

// --- ug_envelope ---

float ug_envelope::RateToStep(float rate) const
{
    if (std::isnan(rate)) // no usable rate: a one-sample full swing
        return 1.0f;
    const long double x = rate;
    const long double fs = getSampleRate();
    // The exponent reduces to 10 * rate - 6.67, and two to that power is the time of a full swing
    // in seconds. Rate 0 takes about 9.8 ms, or 434 samples at 44100 Hz; rate 1 takes about 10 s.
    // Each 0.1 of rate doubles the time.
    return (float)(1.0L / (fs * powl(2.0L, (x * 10.0L * 12000.0L * 0.1L - 8000.0L) * 0.00083333335L)));
}

void ug_envelope::Precompute()
{
    const float distance = target - level;
    const float s = RateToStep(ratePlug[currentSegment] ? ratePlug[currentSegment]->getValue() : 0.0f);
    step = distance >= 0.0f ? s : -s;
    // Distance and step have the same sign, so the count is not negative. A swing of 1.0 at step
    // 0.4 gives 2.5, cut to 2 samples: the first reaches 0.4 and the second is set to the target.
    // A step of 0 gives infinity or NaN, which becomes one sample, and the cap keeps the
    // conversion within int32_t.
    float n = distance / step;
    if (!std::isfinite(n))
        n = 0.0f;
    samplesLeft = std::max(1, (int32_t)std::min(n, 2.0e9f));
    overallLevel = plugs[overallPlug]->getValue();
    scaledStep = step * overallLevel;
    scaledLevel = overallLevel * level;
}

// Also called in mid-segment when an input changes, so it works from the present level and step
// and leaves currentSegment alone.
void ug_envelope::StartSegment()
{
    const int32_t cur = currentSegment;
    bool levelStreams = false;
    UPlug* lp = cur >= 0 && cur < kMaxSegments ? levelPlug[cur] : nullptr;
    if (cur == lastSegment)
        target = 0.0f;
    else if (lp)
    {
        target = lp->getValue();
        levelStreams = lp->state == ST_RUN;
    }
    else
        target = cur >= 0 && cur < kMaxSegments ? segmentLevel[cur] : 0.0f;
    if (std::isnan(target)) // a NaN level would stick; hold at 0 instead
        target = 0.0f;

    if (plugs[gatePlug]->state == ST_RUN)
        setGateScan();
    else
        setPlain();

    const bool overallStreams = plugs[overallPlug]->state == ST_RUN;
    int32_t outState = ST_RUN;
    // A hold. With steady inputs it is written as a static value; a streaming overall input
    // matters for the sustain, but not at rest, where the level is 0.
    if (step == 0.0f)
    {
        if (levelStreams)
            setSegment(&ug_envelope::seg_hold_level_streaming);
        else if (overallStreams && cur == sustainSegment)
            setSegment(&ug_envelope::seg_hold_overall_streaming);
        else
        {
            overallLevel = plugs[overallPlug]->getValue();
            level = target;
            setSegment(&ug_envelope::seg_static);
            ResetStaticCount();
            outState = ST_STATIC;
        }
    }
    else if (levelStreams)
        setSegment(&ug_envelope::seg_ramp_level_streaming);
    else if (ratePlug[cur] && ratePlug[cur]->state == ST_RUN)
        setSegment(&ug_envelope::seg_ramp_rate_streaming);
    else
    {
        Precompute();
        setSegment(overallStreams ? &ug_envelope::seg_ramp_overall_streaming : &ug_envelope::seg_ramp);
    }
    plugs[outputPlug]->TransmitState(clock, outState);
}

void ug_envelope::OnPlugStateChange(int64_t, UPlug* plug, int32_t state)
{
    if (plug->index == gatePlug)
    {
        if (state == ST_RUN)
        {
            setGateScan();
            return;
        }
        OnGate(plug->getValue());
        // OnGate switches to plain processing itself when it changes segment. If the gate stopped
        // without a change, this restarts the segment, which ends the scan and lets a resting
        // envelope go to sleep.
        if (gateScanning) // the gate has just stopped streaming
            StartSegment();
        return;
    }
    // The output rests at 0, so a new scale, rate or level would make no difference.
    if (step == 0.0f && currentSegment >= lastSegment)
        return; // finished
    const int32_t cur = currentSegment;
    const bool ours = cur >= 0 && cur < kMaxSegments && (plug == ratePlug[cur] || plug == levelPlug[cur]);
    if (plug->index == overallPlug || ours)
        StartSegment(); // from the present level, with the new rate, target or scale
}

void ug_envelope::seg_hold_level_streaming(int32_t offset, int32_t count)
{
    const float* lv = levelPlug[currentSegment]->getBuffer();
    for (int32_t i = offset; i < offset + count; ++i)
        output[i] = lv[i] * overall[i];
    // Keeps the last streamed level, so that a release starts from where the output stands.
    level = lv[offset + count - 1];
    clock += count;
}

void ug_envelope::EndRamp(int32_t i, float finalLevel, const float* ov)
{
    level = finalLevel;
    output[i] = ov[i] * finalLevel;
    NextSegment(); // sample i is written again by the next segment
}

void ug_envelope::seg_ramp_rate_streaming(int32_t offset, int32_t count)
{
    const float* rate = ratePlug[currentSegment]->getBuffer();
    const bool up = target - level > 0.0f;
    float l = level;
    for (int32_t i = offset; i < offset + count; ++i)
    {
        const float s = RateToStep(rate[i]);
        if (up ? (l += s) >= target : (l -= s) <= target)
        {
            // Moves clock to the sample that reached the target, so the next segment starts there.
            // If that is the 11th sample of 64, clock advances by 10 and the next segment gets 54.
            clock += i - offset;
            EndRamp(i, target, overall);
            return;
        }
        output[i] = overall[i] * l;
    }
    level = l;
    clock += count;
}

void ug_envelope::seg_ramp_level_streaming(int32_t offset, int32_t count)
{
    const float* lv = levelPlug[currentSegment]->getBuffer();
    UPlug* rp = ratePlug[currentSegment];
    const bool rateStreams = rp && rp->state == ST_RUN;
    const float* rate = rp ? rp->getBuffer() : nullptr;
    const float fixedStep = RateToStep(rp ? rp->getValue() : 0.0f);
    // The direction is judged again on each call, because the target itself moves. The ramp ends
    // where it meets the level input's value at that sample.
    const bool up = lv[offset] - level > 0.0f;
    float l = level;
    for (int32_t i = offset; i < offset + count; ++i)
    {
        const float s = rateStreams ? RateToStep(rate[i]) : fixedStep;
        if (up ? (l += s) >= lv[i] : (l -= s) <= lv[i])
        {
            clock += i - offset;
            EndRamp(i, lv[i], overall);
            return;
        }
        output[i] = overall[i] * l;
    }
    level = l;
    clock += count;
}

} // namespace qx
