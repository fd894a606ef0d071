/*
 * Moves one output to a target by adding differences sample by sample, without evaluating the
 * curve each time. SetTargetIn prepares the differences from the last written value, and Process
 * then runs them slice by slice. Once settled, a countdown of one block keeps the module awake
 * until the buffer holds the constant.
 */
#include "qx_vst/engine/graph/output_ramp.h"

#include "qx_vst/engine/graph/iqx_audio_master.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/graph/uplug.h"

#include <algorithm>

namespace qx {

OutputRamp::OutputRamp(int32_t m, int32_t length) : defaultLength(length), mode(m) {}

int32_t OutputRamp::blockSize() const
{
    IQxAudioMaster* m = plug && plug->owner ? plug->owner->master : nullptr;
    return m ? m->getBlockSize() : 0;
}

int64_t OutputRamp::sampleTime(int32_t p, int32_t o) const
{
    ug_base* owner = plug ? plug->owner : nullptr;
    if (!owner)
        return 0;
    // Without a master, the owner's clock is taken as the time of the slice's first sample.
    return owner->master ? owner->master->getBlockStart() + p : owner->clock + (p - o);
}

void OutputRamp::Attach(UPlug* output)
{
    plug = output;
    staticCount = blockSize();
    buffer = plug ? plug->getBuffer() : nullptr;
    target = 1.0f; // differs from 0, so the step below is set up
    SetTargetIn(0, 0.0f, 0);
}

void OutputRamp::SetTarget(int64_t time, float x) { SetTargetIn(time, x, defaultLength); }

void OutputRamp::SetTargetIn(int64_t time, float x, int32_t n)
{
    // Only a settled output ignores a repeated target; during a ramp, the same target starts a new
    // ramp from the current value.
    if (x == target && settled)
        return;
    int32_t m = n > 0 ? mode : kStep;
    if (m != kStep && m != kLinear && m != kCubic)
        return;
    if (m == kStep)
    {
        // A jump is a one-sample ramp: remaining becomes 0, so the next processed sample takes the
        // target.
        m = kLinear;
        n = 1;
    }
    settled = false;
    const float delta = x - value;
    if (m == kLinear)
    {
        d1 = delta / (float)n;
        d2 = d3 = 0.0f;
        next = value + d1;
    }
    else
    {
        // Forward differences of value + delta * (3u^2 - 2u^3), u = j / L.
        const float L = (float)n;
        // For L = 4 and delta 1 from 0, next is 0.15625, d1 0.34375, d2 0 and d3 -0.1875, giving
        // 0.15625, 0.5, 0.84375 and then the target.
        const float k = 1.0f / (L * L * L);
        d3 = -12.0f * delta * k;
        const float a = (3.0f * L - 2.0f) * delta * k;
        const float b = (L - 2.0f) * 6.0f * delta * k;
        next = value + a;
        d1 = a + b;
        d2 = d3 + b;
    }
    target = x;
    remaining = n - 1;
    if (n > 1 && plug)
        plug->TransmitState(time, ST_RUN);
}

void OutputRamp::Process(int32_t o, int32_t n, bool& canSleep)
{
    if (n <= 0)
        return;
    if (settled)
    {
        if (staticCount <= 0)
            return;
        // With 96 samples pending and slices of 64, the first fills 64, the second 32, and the
        // third may sleep.
        if (buffer)
            std::fill(buffer + o, buffer + o + std::min(staticCount, n), value);
        staticCount -= n;
        canSleep = false;
        return;
    }
    canSleep = false;
    if (!RampSamples(o, n))
    {
        settled = true;
        staticCount = blockSize();
    }
}

bool OutputRamp::RampSamples(int32_t o, int32_t n)
{
    const int32_t end = o + n;
    for (int32_t p = o; p < end; ++p)
    {
        if (--remaining < 0)
        {
            // The last sample is the target itself, not the accumulated sum, so rounding errors do
            // not remain in the settled value.
            next = value = target;
            if (buffer)
                std::fill(buffer + p, buffer + end, target);
            if (plug)
                plug->TransmitState(sampleTime(p, o), ST_STATIC);
            return false;
        }
        if (buffer)
            buffer[p] = next;
        value = next;
        next += d1;
        d1 += d2;
        d2 += d3;
    }
    return true;
}

void OutputRamp::ResetCountdown()
{
    if (staticCount > 0)
        staticCount = blockSize();
}

} // namespace qx
