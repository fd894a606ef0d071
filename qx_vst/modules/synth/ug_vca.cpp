/*
 * Multiplies a signal by a gain that a volume control sets through a selectable response curve.
 * open finds or fills three shared curve tables. OnPlugStateChange then picks the table, works out
 * a fixed gain with CalcGain for a steady volume, and selects the process routine according to
 * which inputs stream. A streaming volume goes through CurveLookup, or is itself the gain in
 * linear mode, while process_static writes one value and lets the module go idle.
 */
#include "qx_vst/modules/synth/ug_vca.h"

#include "qx_vst/modules/pin_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/synth/built_tables.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(L"VCA", [] { return static_cast<ug_base*>(new ug_vca()); });

// Entry 1200 stands for a control value of 3.0 (30 V), the highest entry CurveLookup reads.
constexpr int32_t kCurveEntries = 1202;

// Finds or makes the table; true when the caller must fill it.
bool NeedsFilling(ug_base* module, const wchar_t* name, LookupTable** table)
{
    module->CreateSharedLookup(name, table, -1, kCurveEntries, true, true);
    // A null table also gives false, so the callers return before they touch it.
    return *table && !(*table)->isInitialised();
}
} // namespace

const InternalPin ug_vca::kPins[PN_COUNT] = {
    {L"Signal", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT,
     L"The 2 inputs are Multiplied (Ring Modulated). Then 'normalised' eg 5V multiplied by 2 V = "
     L"1V, (5 * 2 ) / 10 "},
    {L"Volume", DR_IN, DT_FSAMPLE, L"8", L"", 0, L""},
    {L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Response Curve", DR_IN, DT_ENUM, L"1", L"Exponential=1,Linear,Decibel,Decibel (old)=0", 0,
     L"In db mode: 10V to 2V gives 0 to -40db, 2V to 0v gives -40db to -70db (silence)"},
};

void CreateTruncExpCurve(ug_base* module, LookupTable** table)
{
    if (!NeedsFilling(module, L"UVCA Trunc Exp Curve", table))
        return;
    LookupTable* t = *table;
    // Scales the curve to run from exactly 0 at control 0 to 1 at control 1.0; halfway, at 5 V,
    // the gain is about 0.18.
    const float k = (float)(1.0 / (1.0 - std::exp(-3.0)));
    t->SetValue(0, 0.0f);
    for (int32_t i = 1; i < kCurveEntries; ++i)
    {
        const double x = i * 0.0025;
        t->SetValue(i, (float)(1.0 - k * (1.0 - std::exp(3.0 * (x - 1.0)))));
    }
    // Marked only after the last entry is written, because NeedsFilling makes other modules skip a
    // table that carries this mark.
    t->setInitialised();
}

void CreateDbCurve(ug_base* module, LookupTable** table)
{
    if (!NeedsFilling(module, L"db Curve", table))
        return;
    // DecibelCurveGain at every entry, summed by the build (built_tables.h).
    LookupTable* t = *table;
    std::memcpy(t->floats(), built_tables::kDecibelCurve, sizeof(float) * kCurveEntries);
    t->setInitialised();
}

void CreateDbCurveOld(ug_base* module, LookupTable** table)
{
    if (!NeedsFilling(module, L"db Curve - old", table))
        return;
    LookupTable* t = *table;
    t->SetValue(0, 0.0f);
    for (int32_t i = 1; i < kCurveEntries; ++i)
    {
        // Entry 400 (10 V) gives 0 and entry 80 (2 V) gives -40. Entry 40 (1 V) gives -45, which
        // the steeper slope below turns into -55. The stored gain is 10^(d/10), so 2 V yields
        // 0.0001.
        float d = (float)i * 50.0f * 0.0025f - 50.0f;
        if (d < -40.0f) // below 2 V the level falls three times as fast
            d = (d + 40.0f) * 3.0f - 40.0f;
        t->SetValue(i, (float)std::pow(10.0, d * 0.1));
    }
    t->setInitialised();
}

void ug_vca::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &signal)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT; // linear
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &volume);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
    AddPlug(DR_IN, DT_ENUM, &responseCurve);
}

void ug_vca::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&signal), Buffer(&volume), Buffer(&output), Value(&responseCurve)});
}

void ug_vca::open()
{
    CreateTruncExpCurve(this, &expCurve);
    CreateDbCurve(this, &dbCurve);
    CreateDbCurveOld(this, &dbCurveOld);
    ug_base::open();
    // Until the first curve choice arrives, the default curve.
    curve = expCurve ? expCurve->floats() : nullptr;
}

bool ug_vca::hasPolyphonicInput() const
{
    // One polyphonic input alone does not count; both must be reached.
    return (plugs[PN_SIGNAL]->flags & PF_POLYPHONIC_REACHED) &&
           (plugs[PN_VOLUME]->flags & PF_POLYPHONIC_REACHED);
}

// The gain for a steady volume, computed from the formula instead of the tables. NaN, zero and
// negative volumes give 0.
float ug_vca::CalcGain(float xf) const
{
    if (!(xf > 0.0f))
        return 0.0f;
    long double x = xf;
    // Matches the top of the tables, so a steady and a streaming volume are limited at the same
    // point. Linear has no upper limit in either path.
    if (responseCurve != LINEAR && x > 3.0L)
        x = 3.0L;
    long double g;
    switch (responseCurve)
    {
    case DECIBEL_OLD:
    {
        long double m = (x - 1.0L) * 5.0L;
        if (m < -4.0L)
            m = (m + 4.0L) * 3.0L - 4.0L;
        g = powl(10.0L, m);
        break;
    }
    case LINEAR: g = x; break;
    case DECIBEL: g = DecibelCurveGain((double)x); break;
    default: // exponential, and values outside the list
        g = 1.0L - (1.0L - expl(3.0L * (x - 1.0L))) / (1.0L - expl(-3.0L));
        break;
    }
    // The factor is 1 at 0.001, so there is no jump where the fade begins; at 5 mV (0.0005) it
    // halves the gain.
    if (x < 0.001L) // fade the last 10 mV to silence
        g *= x * 1000.0L;
    return (float)g;
}

void ug_vca::OnPlugStateChange(int64_t t, UPlug* plug, int32_t state)
{
    if (plug->index == PN_CURVE)
    {
        LookupTable* table = nullptr;
        switch (responseCurve)
        {
        case DECIBEL: table = dbCurve; break;
        case DECIBEL_OLD: table = dbCurveOld; break;
        case LINEAR: break; // the linear routines read no table
        default: table = expCurve; break;
        }
        if (table)
            curve = table->floats();
        // A new curve changes the gain even when the volume itself has not moved.
        gain = CalcGain(plugs[PN_VOLUME]->getValue());
    }
    else if (plug->index == PN_VOLUME && state != ST_RUN)
        gain = CalcGain(plugs[PN_VOLUME]->getValue());

    const UPlug* sig = plugs[PN_SIGNAL];
    const UPlug* vol = plugs[PN_VOLUME];
    int32_t s = std::max(sig->state, vol->state);
    // A steady zero on either input holds the product at zero, so the output counts as static even
    // while the other input streams.
    if (sig->state != ST_RUN && sig->getValue() == 0.0f)
        s = ST_STATIC;
    if (vol->state != ST_RUN && !(vol->getValue() > 0.0f))
        s = ST_STATIC;

    if (s == ST_RUN)
    {
        // Tested before the curve, because a steady volume already has its gain worked out and
        // needs no lookup per sample.
        if (vol->state != ST_RUN)
            setSubProcess<&ug_vca::process_fixed_gain>();
        else if (responseCurve == LINEAR)
            setSubProcess<&ug_vca::process_linear>();
        else if (curve)
            setSubProcess<&ug_vca::process_curve>();
        else
            setSubProcess<&ug_vca::process_static>();
    }
    else
    {
        ResetStaticCount();
        setSubProcess<&ug_vca::process_static>();
    }
    plugs[PN_OUTPUT]->TransmitState(t, s);
}

void ug_vca::process_fixed_gain(int32_t o, int32_t n)
{
    const float* __restrict in = signal + o;
    float* __restrict out = output + o;
    const float g = gain;
    for (int32_t i = 0; i < n; ++i)
        out[i] = in[i] * g;
}

void ug_vca::process_linear(int32_t o, int32_t n)
{
    const float* __restrict in = signal + o;
    const float* __restrict v = volume + o;
    float* __restrict out = output + o;
    for (int32_t i = 0; i < n; ++i)
        out[i] = in[i] * (v[i] > 0.0f ? v[i] : 0.0f); // NaN volume is silence
}

void ug_vca::process_curve(int32_t o, int32_t n)
{
    const float* e = curve;
    // A volume of 0.501 falls at 200.4 in the table, so the gain is entry 200 plus 0.4 of the step
    // to entry 201.
    for (int32_t i = o; i < o + n; ++i)
        output[i] = signal[i] * CurveLookup(e, volume[i]);
}

void ug_vca::process_static(int32_t o, int32_t n)
{
    // A zero signal stays zero even against an infinite gain.
    const float x = signal[o];
    // The first sample stands for the whole block. When a zero signal meets a streaming volume,
    // gain may be out of date, and the zero test keeps it from mattering.
    const float y = x == 0.0f ? 0.0f : x * gain;
    std::fill(output + o, output + o + n, y);
    // The value is written until staticCount samples have gone out; only then does the module go
    // idle.
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

} // namespace qx
