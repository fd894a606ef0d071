#pragma once
// Drives one audio output of a module to a new value by a step, a straight
// line or a cubic S-curve, announces ST_RUN when it starts moving and
// ST_STATIC at the exact sample it settles, fills one more internal block with
// the settled value and then lets the module sleep. A plain record owned by
// its module; called from the module's open and sub-process (audio thread).
#include <cstdint>

namespace qx {

class UPlug;

class OutputRamp
{
public:
    enum Mode : int32_t
    {
        kStep = 0,
        kLinear = 1,
        kCubic = 2,
    };

    OutputRamp(int32_t mode, int32_t defaultLength);

    // From the module's open: binds the output and settles it at 0 on the
    // first processed sample (ST_STATIC there).
    void Attach(UPlug* output);
    // Ramp to x over the default length, starting at sample time `time`.
    void SetTarget(int64_t time, float x);
    // Ramp to x over n samples; n <= 0 or the step mode jump at the next sample.
    // A new target mid-ramp starts from the last sample written, so the
    // output stays continuous. A mode other than the three leaves the output
    // as it is.
    void SetTargetIn(int64_t time, float x, int32_t n);
    // Fills the slice. Clears canSleep while the output still needs writing;
    // leaves it alone once settled and the extra block is written.
    void Process(int32_t bufferOffset, int32_t sampleCount, bool& canSleep);
    // From the module's Wake: a pending countdown starts again, so a woken
    // voice refills its buffer.
    void ResetCountdown();

    float getValue() const { return value; }
    float getTarget() const { return target; }
    bool isSettled() const { return settled; }

private:
    bool RampSamples(int32_t bufferOffset, int32_t sampleCount);
    int32_t blockSize() const;
    int64_t sampleTime(int32_t bufferPosition, int32_t sliceOffset) const;

    float value = 0.0f; // the last sample written
    UPlug* plug = nullptr;
    int32_t defaultLength;
    int32_t mode;
    int32_t staticCount = 0;
    float* buffer = nullptr;
    bool settled = true;
    float d1 = 0.0f, d2 = 0.0f, d3 = 0.0f;
    float next = 0.0f;
    int32_t remaining = 0;
    float target = 0.0f;
};

} // namespace qx
