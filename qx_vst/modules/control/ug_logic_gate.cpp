/*
 * Combines logic inputs into one high or low output, at the exact sample where an input crosses a
 * threshold. In the multi-input gates sub_process keeps one bit per input and calls UpdateOutput
 * on a crossing, which asks the derived Evaluate and announces a changed result. The inverter has
 * a single input and works in runs of unchanged state, with Apply doing the flip and the
 * announcement. State notices record which inputs stream, and that decides whether the sleep
 * countdown may run.
 */
#include "qx_vst/modules/control/ug_logic_gate.h"

#include <algorithm>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/control/ug_logic_complex.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/silent_block.h"

namespace qx {

namespace {
template <class T> ug_base* Make() { return new T(); }
const bool registered[] = {
    InternalModules::Register(L"AND Gate", &Make<ug_logic_AND>),
    InternalModules::Register(L"OR Gate", &Make<ug_logic_OR>),
    InternalModules::Register(L"XOR Gate", &Make<ug_logic_XOR>),
    InternalModules::Register(L"NAND Gate", &Make<ug_logic_NAND>),
    InternalModules::Register(L"NOR Gate", &Make<ug_logic_NOR>),
    InternalModules::Register(L"NOT Gate", &Make<ug_logic_not>),
};
} // namespace

const InternalPin ug_logic_gate::kPins[2] = {
    {L"Output", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Input", DR_IN, DT_FSAMPLE, L"", L"", IO_AUDIO_RATE_INPUT | IO_AUTODUPLICATE | IO_VARIABLE_COUNT, L""},
};

ug_logic_gate::ug_logic_gate() { setSubProcess<&ug_logic_gate::sub_process>(); }

void ug_logic_gate::CreateFixedPlugs() { AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output); }

void ug_logic_gate::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&output)});
}

void ug_logic_gate::open()
{
    // Plug 0 is the output; every further plug is one copy of "Input".
    numInputs = std::max((int32_t)plugs.size() - 1, 0);
    inputBits.assign((size_t)numInputs, 0);
    inputStates.assign((size_t)numInputs, ST_STATIC);
    readPointers.assign((size_t)numInputs, nullptr);
    silence = SilentBlock(*this);
    ug_base::open();
    AddEventRunFunction<&ug_logic_gate::InitialUpdate>(clock);
}

// Each bit is 0 or 1, so the sum is the number of high inputs. Three high inputs give 3, which is
// odd and sets XOR.
int32_t ug_logic_gate::CountSet() const
{
    int32_t n = 0;
    for (uint8_t b : inputBits)
        n += b;
    return n;
}

void ug_logic_gate::UpdateOutput(int64_t time)
{
    const float v = Evaluate() ? logic::kTrue : logic::kFalse;
    // An unchanged result sends no notice and leaves the countdown alone, so crossings that cancel
    // out cause no work downstream.
    if (v == outValue)
        return;
    outValue = v;
    plugs[0]->TransmitState(time, ST_STATIC);
    ResetStaticCount();
    setSubProcess<&ug_logic_gate::sub_process>();
}

// Plug k + 1 is input k, so a notice for the output gives -1 and is dropped. The input's value is
// not read here; sub_process finds any crossing in the buffers.
void ug_logic_gate::OnPlugStateChange(int64_t, UPlug* plug, int32_t state)
{
    const int32_t k = plug->index - 1;
    if (k < 0 || k >= numInputs)
        return;
    inputStates[(size_t)k] = state;
    highestInputState = ST_STOP;
    for (int32_t i = numInputs - 1; i >= 0; --i)
    {
        // A static value is a one-time notice; only the new one stays static.
        if (i != k && inputStates[(size_t)i] == ST_STATIC)
            inputStates[(size_t)i] = ST_STOP;
        highestInputState = std::max(highestInputState, inputStates[(size_t)i]);
    }
    // The countdown runs on: an unchanged output lets the module sleep again.
    setSubProcess<&ug_logic_gate::sub_process>();
}

void ug_logic_gate::sub_process(int32_t o, int32_t n)
{
    for (int32_t k = 0; k < numInputs; ++k)
    {
        const float* b = plugs[(size_t)k + 1]->getBuffer();
        if (!b)
            b = silence; // one block of zeros, as long as any span
        readPointers[(size_t)k] = b ? b + o : nullptr;
    }
    float* out = output ? output + o : nullptr;
    for (int32_t i = 0; i < n; ++i)
    {
        bool changed = false;
        for (int32_t k = 0; k < numInputs; ++k)
        {
            const float* p = readPointers[(size_t)k];
            const uint8_t was = inputBits[(size_t)k];
            const uint8_t bit = logic::Level(was != 0, p ? p[i] : 0.0f) ? 1 : 0;
            if (bit != was)
            {
                inputBits[(size_t)k] = bit;
                changed = true;
            }
        }
        if (changed)
            UpdateOutput(clock + i); // several crossings on one sample: one evaluation
        if (out)
            out[i] = outValue;
    }
    // A streaming input holds off the countdown, since the module must stay awake to see its next
    // crossing.
    if (highestInputState < ST_RUN)
    {
        staticCount -= n;
        if (staticCount <= 0)
            setIdle();
    }
}

// --- inverter ---

void ug_logic_not::open()
{
    // The output starts high for a low input, and Apply stays silent while the state is unchanged,
    // so without this event a low input would never have its first output value announced.
    AddEventRunFunction<&ug_logic_not::AnnounceOutput>(clock);
    ug_generic_1_1::open();
    // The inverter counts its own static blocks, with or without a driven input.
    setSubProcess<&ug_logic_not::sub_process>();
}

void ug_logic_not::AnnounceOutput() { plugs[1]->TransmitState(clock, ST_STATIC); }

void ug_logic_not::Apply(float x)
{
    const bool now = logic::Level(inputState, x);
    if (now == inputState)
        return;
    inputState = now;
    outValue = inputState ? logic::kFalse : logic::kTrue;
    setSubProcess<&ug_logic_not::sub_process>();
    ResetStaticCount();
    plugs[1]->TransmitState(clock, ST_STATIC);
}

void ug_logic_not::CheckInput() { Apply(plugs[0]->getValue()); }

void ug_logic_not::OnPlugStateChange(int64_t, UPlug* plug, int32_t state)
{
    if (plug->index != 0)
        return;
    inputStreamState = state;
    if (state == ST_RUN)
    {
        setSubProcess<&ug_logic_not::sub_process>();
        ResetStaticCount();
    }
    else
        CheckInput();
}

void ug_logic_not::sub_process(int32_t o, int32_t n)
{
    const float* x = in ? in + o : nullptr;
    float* y = out ? out + o : nullptr;
    const int64_t start = clock;
    int32_t i = 0;
    // Each pass fills the samples up to the next crossing, then flips there. From a low state,
    // 0.2, 0.4, 0.25, 0.1 give 0.5, 0, 0, 0.5. The crossing sample fits the new state, so the next
    // run holds at least one sample and the loop always advances.
    while (i < n)
    {
        // The run that keeps the state: one bound per state; NaN continues it.
        int32_t j = i;
        if (x)
        {
            if (inputState)
                while (j < n && !(x[j] < logic::kLow))
                    ++j;
            else
                while (j < n && !(x[j] > logic::kHigh))
                    ++j;
        }
        else
            j = inputState ? i : n; // no input reads as 0 V
        if (y)
            std::fill(y + i, y + j, outValue);
        i = j;
        if (i < n)
        {
            // Apply stamps its notice with the module clock, which must therefore stand at the
            // crossing.
            clock = start + i;
            Apply(x ? x[i] : 0.0f);
        }
    }
    clock = start; // the run loop advances the clock over the span
    if (inputStreamState < ST_RUN)
    {
        staticCount -= n;
        if (staticCount <= 0)
            setIdle();
    }
}

} // namespace qx
