/*
 * Splits one input into two outputs, each scaled by a pan gain times a volume factor.
 * OnPlugStateChange does the deciding: it keeps the combined gains current, works out which
 * outputs stream and selects a routine. Streaming pan or volume needs gains for each sample, a
 * streaming input alone uses the stored pair, and otherwise the block is written until the static
 * count runs out and the module idles. The curve tables made in open must exist before a fade law
 * is selected.
 */
#include "qx_vst/modules/synth/ug_pan.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/synth/ug_vca.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(L"Pan", [] { return static_cast<ug_base*>(new ug_pan()); });

// A side whose gain is 0 stays silent even against an infinite input.
inline float Scaled(float gain, float x) { return gain != 0.0f ? gain * x : 0.0f; }

void FillScaled(float* __restrict out, const float* __restrict in, float gain, int32_t n)
{
    // The gain holds for the whole block, so one test here replaces the test that Scaled makes for
    // each sample.
    if (gain == 0.0f)
    {
        std::fill(out, out + n, 0.0f);
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        out[i] = gain * in[i];
}
} // namespace

const InternalPin ug_pan::kPins[PN_COUNT] = {
    {L"Input", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L"Audio signal input"},
    {L"Pan", DR_IN, DT_FSAMPLE, L"0", L"5,-5,5,-5", 0, L"-5V = Left, +5V = Right"},
    {L"Left Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0, L""},
    {L"Right Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0, L""},
    {L"Volume", DR_IN, DT_FSAMPLE, L"8", L"", 0,
     L"Controls the Volume of the input signal. 10 V = original volume, 0 V = silence"},
    {L"Fade Law", DR_IN, DT_ENUM, L"1", L"Equal Intensity (0dB), Equal Power(+3dB), Sqr Root", IO_MINIMISED,
     L"Chooses different cross fade laws"},
};

void ug_pan::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT; // linear
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &pan);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &leftOut);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &rightOut);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &volume);
    AddPlug(DR_IN, DT_ENUM, &fadeLaw);
}

void ug_pan::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Buffer(&input), Buffer(&pan), Buffer(&leftOut), Buffer(&rightOut), Buffer(&volume),
                Value(&fadeLaw)});
}

// The tables are shared by name, so only the first user fills them and the initialised flag spares
// the rest. In both curves the squares of entries i and kPanCurveSteps - i add up to 1, and the
// middle is about 0.707. They differ between: a quarter of the way along, the square root gives
// 0.5 and the sine about 0.383.
void ug_pan::CreatePanCurves(LookupTable** equalPower, LookupTable** sinEqualPower)
{
    CreateSharedLookup(L"Equal Power Curve", equalPower, -1, kPanCurveEntries, true, true);
    if (*equalPower && !(*equalPower)->isInitialised())
    {
        for (int32_t i = 0; i < kPanCurveEntries; ++i)
            (*equalPower)->SetValue(i, (float)std::sqrt(i * (1.0 / kPanCurveSteps)));
        (*equalPower)->setInitialised();
    }
    CreateSharedLookup(L"Sin Equal Power Curve", sinEqualPower, -1, kPanCurveEntries, true, true);
    if (*sinEqualPower && !(*sinEqualPower)->isInitialised())
    {
        for (int32_t i = 0; i < kPanCurveEntries; ++i)
            (*sinEqualPower)->SetValue(i, (float)std::sin(i * 1.5707964 / kPanCurveSteps));
        (*sinEqualPower)->setInitialised();
    }
}

// The names cross over: EQUAL_POWER takes the sine table, while the table registered as "Equal
// Power Curve" serves the square-root law. A null result makes the gain code fall back to the
// linear law.
void ug_pan::SelectFadeLawTable()
{
    // Law 0 reads no table; any other value than 1 reads the square-root law.
    LookupTable* t = fadeLaw == EQUAL_POWER ? sinEqualPowerCurve : equalPowerCurve;
    lawTable = t ? t->floats() : nullptr;
}

void ug_pan::open()
{
    CreatePanCurves(&equalPowerCurve, &sinEqualPowerCurve);
    CreateDbCurve(this, &dbCurve);
    SelectFadeLawTable();
    ug_base::open();
}

bool ug_pan::hasPolyphonicInput() const
{
    // Indices 0, 1 and 4 are Input, Pan and Volume. Polyphony at Input alone does not count: with
    // pan and volume common to all voices, scaling their sum equals summing the scaled voices.
    auto reached = [this](int32_t k) {
        const UPlug* p = getPlug(k);
        return p && (p->flags & PF_POLYPHONIC_REACHED);
    };
    return reached(0) && (reached(1) || reached(4));
}

void ug_pan::CalcGains(float position)
{
    const float a = PanPosition(position);
    const float b = 1.0f - a;
    if (fadeLaw == EQUAL_INTENSITY || !lawTable)
    {
        leftGain = a;
        rightGain = b;
        return;
    }
    leftGain = PanCurve(lawTable, a);
    rightGain = PanCurve(lawTable, b);
}

// Without the dB table the factor is 0, which mutes both sides.
float ug_pan::VolumeFactor(float v) const { return dbCurve ? CurveLookup(dbCurve->floats(), v) : 0.0f; }

void ug_pan::OnPlugStateChange(int64_t t, UPlug* plug, int32_t state)
{
    const UPlug* in = plugs[PN_INPUT];
    const UPlug* position = plugs[PN_PAN];
    const UPlug* vol = plugs[PN_VOLUME];
    if (plug->index == PN_FADE_LAW)
        SelectFadeLawTable();
    // Recomputes the stored gains when a control settles. CalcGains overwrites both, so
    // multiplying by the volume afterwards does not build up over repeated calls.
    if ((plug->index == PN_VOLUME || plug->index == PN_PAN || plug->index == PN_FADE_LAW) && state != ST_RUN)
    {
        CalcGains(position->getValue());
        const float v = VolumeFactor(vol->getValue());
        leftGain *= v;
        rightGain *= v;
    }
    // Kept apart from the gains for the case where pan streams and volume does not.
    if (vol->state != ST_RUN)
        volumeFactor = VolumeFactor(vol->getValue());

    // Taking the maximum relies on ST_RUN ranking above the settled states: one streaming plug is
    // enough to make the output stream.
    int32_t s = std::max({in->state, position->state, vol->state});
    // An input fixed at 0 stays 0 whatever the gains do, so a streaming pan or volume need not
    // keep the outputs running.
    if (in->state != ST_RUN && in->getValue() == 0.0f)
        s = ST_STATIC;
    if (vol->state != ST_RUN && vol->getValue() == 0.0f)
        s = ST_STATIC;
    int32_t left = s, right = s;

    bool stat = s < ST_RUN || !dbCurve; // no table: nothing streams
    if (!stat && (position->state == ST_RUN || vol->state == ST_RUN))
    {
        const bool linear = fadeLaw == EQUAL_INTENSITY || !lawTable;
        if (vol->state == ST_RUN)
        {
            if (linear)
                setSubProcess<&ug_pan::process_linear<true>>();
            else
                setSubProcess<&ug_pan::process_curve<true>>();
        }
        else if (linear)
            setSubProcess<&ug_pan::process_linear<false>>();
        else
            setSubProcess<&ug_pan::process_curve<false>>();
    }
    else if (!stat && in->state == ST_RUN)
    {
        setSubProcess<&ug_pan::process_fixed_gains>();
        // With one side's gain at 0, that output is constant silence and is reported as static
        // while the other still streams.
        if (leftGain == 0.0f)
            left = ST_STATIC;
        if (rightGain == 0.0f)
            right = ST_STATIC;
    }
    else
        stat = true;
    if (stat)
    {
        // process_static counts down from this value, so each change starts a full countdown
        // again.
        ResetStaticCount();
        setSubProcess<&ug_pan::process_static>();
    }
    plugs[PN_LEFT]->TransmitState(t, left);
    plugs[PN_RIGHT]->TransmitState(t, right);
}

template <bool VolumeStreams> void ug_pan::process_linear(int32_t o, int32_t n)
{
    const float* __restrict x = input + o;
    const float* __restrict p = pan + o;
    const float* __restrict vol = volume + o;
    float* __restrict l = leftOut + o;
    float* __restrict r = rightOut + o;
    // Read without a null check: OnPlugStateChange selects the streaming routines only when
    // dbCurve exists, and process_curve only when lawTable does too.
    const float* db = dbCurve->floats();
    const float fixedVolume = volumeFactor;
    for (int32_t i = 0; i < n; ++i)
    {
        const float v = VolumeStreams ? CurveLookup(db, vol[i]) : fixedVolume;
        const float c = PanPosition(p[i]);
        // With c = 0.25, v = 1 and an input of 0.4, the left gets 0.1 and the right 0.3.
        l[i] = Scaled(c * v, x[i]);
        r[i] = Scaled((1.0f - c) * v, x[i]);
    }
}

template <bool VolumeStreams> void ug_pan::process_curve(int32_t o, int32_t n)
{
    const float* __restrict x = input + o;
    const float* __restrict p = pan + o;
    const float* __restrict vol = volume + o;
    float* __restrict l = leftOut + o;
    float* __restrict r = rightOut + o;
    const float* db = dbCurve->floats();
    const float* law = lawTable;
    const float fixedVolume = volumeFactor;
    // Starting from the stored gains leaves them unchanged when n is 0.
    float gl = leftGain, gr = rightGain;
    for (int32_t i = 0; i < n; ++i)
    {
        const float v = VolumeStreams ? CurveLookup(db, vol[i]) : fixedVolume;
        const float d = PanPosition(p[i]);
        gl = PanCurve(law, d) * v;
        gr = PanCurve(law, 1.0f - d) * v;
        l[i] = Scaled(gl, x[i]);
        r[i] = Scaled(gr, x[i]);
    }
    // The gains of the last sample stay, as a later static pan would set them.
    leftGain = gl;
    rightGain = gr;
}

void ug_pan::process_fixed_gains(int32_t o, int32_t n)
{
    FillScaled(leftOut + o, input + o, leftGain, n);
    FillScaled(rightOut + o, input + o, rightGain, n);
}

void ug_pan::process_static(int32_t o, int32_t n)
{
    process_fixed_gains(o, n);
    // The outputs must hold settled values for the whole count before the module idles. Blocks
    // need not divide it evenly, hence the test for <= 0: a count of 100 with blocks of 64 goes to
    // 36, then to -28, and stops.
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

} // namespace qx
