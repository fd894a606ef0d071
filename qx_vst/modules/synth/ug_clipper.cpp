/*
 * Implements two stateless signal shapers that share one scheme. On a plug change each takes the
 * highest state among its signal inputs: if one is running, it processes sample by sample,
 * otherwise it works out one value, fills blocks with it until staticCount runs out, and goes
 * idle. The same state is passed on to the output plug, so modules downstream learn whether the
 * signal moves.
 */
#include "qx_vst/modules/synth/ug_clipper.h"

#include <algorithm>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registeredClipper =
    InternalModules::Register(L"Clipper", [] { return static_cast<ug_base*>(new ug_clipper()); });
const bool registeredComparator =
    InternalModules::Register(L"Comparator", [] { return static_cast<ug_base*>(new ug_comparator()); });
} // namespace

const InternalPin ug_clipper::kPins[PN_COUNT] = {
    {L"Signal In", DR_IN, DT_FSAMPLE, L"0", L"", IO_AUDIO_RATE_INPUT, L""},
    {L"Hi Limit", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT,
     L"Clips any input signal above this voltage"},
    {L"Lo Limit", DR_IN, DT_FSAMPLE, L"-2", L"-100, 0, 0, -10", IO_AUDIO_RATE_INPUT,
     L"Clips any input signal below this voltage"},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
};

void ug_clipper::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &hiLimit);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &loLimit);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
}

void ug_clipper::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&input), Buffer(&hiLimit), Buffer(&loLimit), Buffer(&output)});
}

void ug_clipper::open()
{
    // Until the first state change picks a process, the streaming one is used, which is right for
    // constant inputs too.
    ug_base::open();
    // Made with nothing wired and no blocks (as a container may), it stays put.
    if (input && hiLimit && loLimit && output)
        setSubProcess<&ug_clipper::process_stream>();
}

void ug_clipper::OnPlugStateChange(int64_t t, UPlug*, int32_t)
{
    // Taking the maximum relies on ST_RUN ranking above the other states. One running limit is
    // enough to make the output run, even if the signal itself is constant.
    const int32_t s = std::max({plugs[PN_INPUT]->state, plugs[PN_HI]->state, plugs[PN_LO]->state});
    if (s == ST_RUN)
        setSubProcess<&ug_clipper::process_stream>();
    else
    {
        // The countdown restarts on each change, so the new constant is written out in full before
        // the module sleeps again.
        ResetStaticCount();
        setSubProcess<&ug_clipper::process_static>();
    }
    plugs[PN_OUTPUT]->TransmitState(t, s);
}

void ug_clipper::process_stream(int32_t o, int32_t n)
{
    // The __restrict qualifiers promise that the output overlaps none of the inputs, which lets
    // the loop be vectorized.
    const float* __restrict x = input + o;
    const float* __restrict hi = hiLimit + o;
    const float* __restrict lo = loLimit + o;
    float* __restrict y = output + o;
    // Crossed limits follow the order of the tests in ClipSample: with hi = 0.2 and lo = 0.4, an
    // input of 0.3 gives 0.2 and an input of 0.1 gives 0.4.
    for (int32_t i = 0; i < n; ++i)
        y[i] = ClipSample(x[i], hi[i], lo[i]);
}

void ug_clipper::process_static(int32_t o, int32_t n)
{
    // The inputs are constant here, so the sample at o stands for the whole block.
    std::fill(output + o, output + o + n, ClipSample(input[o], hiLimit[o], loLimit[o]));
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

const InternalPin ug_comparator::kPins[PN_COUNT] = {
    {L"Input A", DR_IN, DT_FSAMPLE, L"8", L"", IO_AUDIO_RATE_INPUT,
     L"The 2 inputs are compared.  The output goes either high or low depending"},
    {L"Input B", DR_IN, DT_FSAMPLE, L"8", L"", IO_AUDIO_RATE_INPUT, L""},
    {L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Hi Out Val", DR_IN, DT_FLOAT, L"5", L"", 0, L""},
    {L"Lo Out Val", DR_IN, DT_FLOAT, L"-5", L"", 0, L""},
};

void ug_comparator::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &inputA);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &inputB);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
    // The two output levels are plain float values in volts, not sample buffers, so they are bound
    // as values and scaled when used.
    AddPlug(DR_IN, DT_FLOAT, &hiOutVal);
    AddPlug(DR_IN, DT_FLOAT, &loOutVal);
}

void ug_comparator::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Buffer(&inputA), Buffer(&inputB), Buffer(&output), Value(&hiOutVal), Value(&loOutVal)});
}

void ug_comparator::OnPlugStateChange(int64_t t, UPlug*, int32_t)
{
    const int32_t a = plugs[PN_A]->state, b = plugs[PN_B]->state;
    // The levels take no part in the state, but a change of one still passes through here. With
    // constant inputs it restarts the static run, so the new level gets written.
    const int32_t s = std::max(a, b);
    if (s == ST_RUN)
    {
        // At least one input is running at this point, so if A is not, B must be. The fixed input
        // can then be read once per call instead of once per sample.
        if (a != ST_RUN)
            setSubProcess<&ug_comparator::process_a_fixed>();
        else if (b == ST_RUN)
            setSubProcess<&ug_comparator::process_both>();
        else
            setSubProcess<&ug_comparator::process_b_fixed>();
    }
    else
    {
        ResetStaticCount();
        setSubProcess<&ug_comparator::process_static>();
    }
    plugs[PN_OUTPUT]->TransmitState(t, s);
}

// The levels are read at every call, so a new level applies from its sample.
void ug_comparator::process_a_fixed(int32_t o, int32_t n)
{
    // Samples are a tenth of the voltage, so a level of 5 V is written as 0.5.
    const float hi = hiOutVal * 0.1f, lo = loOutVal * 0.1f;
    const float a = inputA[o];
    const float* __restrict b = inputB + o;
    float* __restrict y = output + o;
    // The test is strict, so equal inputs give the low level, and so does a NaN on either side
    // because the comparison is false.
    for (int32_t i = 0; i < n; ++i)
        y[i] = a > b[i] ? hi : lo;
}

void ug_comparator::process_b_fixed(int32_t o, int32_t n)
{
    const float hi = hiOutVal * 0.1f, lo = loOutVal * 0.1f;
    const float* __restrict a = inputA + o;
    const float b = inputB[o];
    float* __restrict y = output + o;
    for (int32_t i = 0; i < n; ++i)
        y[i] = a[i] > b ? hi : lo;
}

void ug_comparator::process_both(int32_t o, int32_t n)
{
    const float hi = hiOutVal * 0.1f, lo = loOutVal * 0.1f;
    const float* __restrict a = inputA + o;
    const float* __restrict b = inputB + o;
    float* __restrict y = output + o;
    for (int32_t i = 0; i < n; ++i)
        y[i] = a[i] > b[i] ? hi : lo;
}

void ug_comparator::process_static(int32_t o, int32_t n)
{
    // With the default pins, A and B are both 8 V, so the result is the low level, -5 V, written
    // as -0.5.
    const float y = inputA[o] > inputB[o] ? hiOutVal * 0.1f : loOutVal * 0.1f;
    std::fill(output + o, output + o + n, y);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

} // namespace qx
