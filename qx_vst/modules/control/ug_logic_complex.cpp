/*
 * Steps counters and shifts bits on rising edges of logic inputs and shows the result as high and
 * low outputs. sub_process scans the samples while an input streams, and OnPlugStateChange takes
 * over when none does; both end in OnInputsChanged. There a derived class finds its edges with
 * Rise, updates its own state and hands new levels to SetOutput, whose ramps ProcessOutputs writes
 * to the buffers. The clock must stand at the sample of the change before OnInputsChanged runs,
 * and open must have built the input list and ramps.
 */
#include "qx_vst/modules/control/ug_logic_complex.h"

#include <iterator>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/silent_block.h"

namespace qx {

namespace {
template <class T> ug_base* Make() { return new T(); }
const bool registered[] = {
    InternalModules::Register(L"Step Counter", &Make<ug_logic_counter>),
    InternalModules::Register(L"Step Counter2", &Make<ug_logic_counter2>),
    InternalModules::Register(L"Decade Counter", &Make<ug_logic_decade>),
    InternalModules::Register(L"Binary Counter", &Make<ug_logic_Bin_Count>),
    InternalModules::Register(L"Shift Register", &Make<ug_logic_shift>),
};

#define QX_LOGIC_IN(name)                                                                                    \
    {                                                                                                        \
        name, DR_IN, DT_FSAMPLE, L"", L"", IO_AUDIO_RATE_INPUT, L""                                          \
    }
#define QX_LOGIC_OUT(name)                                                                                   \
    {                                                                                                        \
        name, DR_OUT, DT_FSAMPLE, L"", L"", 0, L""                                                           \
    }

// Plugs follow table order, which fixes the input and output numbers used later. Autoduplicated
// rows get no plug here, so "Step Counter" receives just Clock and Reset.
void AddLogicPlugs(ug_base& m, const InternalPin* pins, size_t count)
{
    for (size_t k = 0; k < count; ++k)
        if (!(pins[k].flags & IO_AUTODUPLICATE))
            m.AddPlug(pins[k].direction, pins[k].datatype);
}
} // namespace

// --- the base ---

ug_logic_complex::ug_logic_complex() { setSubProcess<&ug_logic_complex::ProcessOutputs>(); }

void ug_logic_complex::open()
{
    inputs.clear();
    outputs.clear();
    for (UPlug* p : plugs)
    {
        if (p->datatype != DT_FSAMPLE)
            continue;
        (p->direction == DR_IN ? inputs : outputs).push_back(p);
    }
    inputBits.assign(inputs.size(), 0);
    readPointers.assign(inputs.size(), nullptr);
    silence = SilentBlock(*this);
    ramps.clear();
    // Reserving first keeps the ramps from moving in memory while the loop attaches plugs to them.
    ramps.reserve(outputs.size());
    for (UPlug* p : outputs)
    {
        ramps.emplace_back(OutputRamp::kStep, 0);
        ramps.back().Attach(p);
    }
    ug_base::open();
}

void ug_logic_complex::Wake()
{
    ug_base::Wake();
    // A woken voice refills its output buffers before it sleeps again.
    for (OutputRamp& r : ramps)
        r.ResetCountdown();
}

float ug_logic_complex::InputValue(int32_t k) const
{
    return k < inputCount() ? inputs[(size_t)k]->getValue() : 0.0f;
}

// A level held high reports one edge, because state is updated on every call. From low, 0.25 stays
// low, 0.4 rises, a following 0.25 still counts as high, and a value below 1/6 is needed before
// the next edge.
bool ug_logic_complex::Rise(int32_t k, bool& state) const
{
    const bool now = logic::Level(state, InputValue(k));
    const bool rose = now && !state;
    state = now;
    return rose;
}

void ug_logic_complex::SetOutput(int32_t k, float v)
{
    if (k >= 0 && k < (int32_t)ramps.size())
        ramps[(size_t)k].SetTarget(clock, v);
}

void ug_logic_complex::ShowBits(uint32_t value, uint32_t old)
{
    // XOR leaves the bits that flip: from 3 (011) to 4 (100) it gives 111, so outputs 0 to 2 get
    // new targets. The limit of 32 keeps the shift within the width of uint32_t.
    const uint32_t changed = value ^ old;
    for (int32_t i = 0; i < outputCount() && i < 32; ++i)
        if (changed & (1u << i))
            SetOutput(i, (value >> i) & 1u ? logic::kTrue : logic::kFalse);
}

void ug_logic_complex::OnPlugStateChange(int64_t, UPlug* plug, int32_t)
{
    if (plug->direction != DR_IN)
        return;
    streaming = false;
    for (const UPlug* p : inputs)
        streaming = streaming || p->state == ST_RUN;
    if (streaming)
    {
        setSubProcess<&ug_logic_complex::sub_process>();
        return;
    }
    setSubProcess<&ug_logic_complex::ProcessOutputs>();
    // Keep the per-sample watch in step, so streaming again sees no stale edge.
    for (size_t k = 0; k < inputs.size(); ++k)
        inputBits[k] = logic::Level(inputBits[k] != 0, inputs[k]->getValue());
    OnInputsChanged();
}

void ug_logic_complex::ProcessOutputs(int32_t o, int32_t n)
{
    bool maySleep = true;
    for (OutputRamp& r : ramps)
        r.Process(o, n, maySleep);
    // While an input streams the module must stay awake even with settled outputs, or sub_process
    // would miss the next edge.
    if (maySleep && !streaming)
        setIdle();
}

// Cuts the span at each sample where an input bit flips. With n = 64 and flips at 10 and 40,
// ProcessOutputs gets 10, 30 and 24 samples, with OnInputsChanged called in between at start + 10
// and start + 40.
void ug_logic_complex::sub_process(int32_t o, int32_t n)
{
    const size_t ins = inputs.size();
    for (size_t k = 0; k < ins; ++k)
    {
        const float* b = inputs[k]->getBuffer();
        if (!b)
            b = silence; // one block of zeros, as long as any span
        readPointers[k] = b ? b + o : nullptr;
    }
    const int64_t start = clock;
    int32_t written = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        bool changed = false;
        for (size_t k = 0; k < ins; ++k)
        {
            const float* p = readPointers[k];
            const float x = p ? p[i] : 0.0f;
            const uint8_t bit = logic::Level(inputBits[k] != 0, x) ? 1 : 0;
            if (bit != inputBits[k])
            {
                inputBits[k] = bit;
                changed = true;
            }
        }
        if (!changed)
            continue;
        // Samples before the flip are written with the old targets first; a flip on sample 0 has
        // none to write.
        if (i > written)
            ProcessOutputs(o + written, i - written);
        written = i;
        clock = start + i;
        OnInputsChanged();
    }
    ProcessOutputs(o + written, n - written);
    clock = start; // the run loop advances the clock over the span
}

// --- step counters ---

const InternalPin ug_logic_counter::kPins[3] = {
    QX_LOGIC_IN(L"Clock"),
    QX_LOGIC_IN(L"Reset"),
    {L"Out", DR_OUT, DT_FSAMPLE, L"", L"", IO_AUTODUPLICATE, L""},
};

void ug_logic_counter::CreateFixedPlugs() { AddLogicPlugs(*this, kPins, std::size(kPins)); }

void ug_logic_counter::getPinList(std::vector<InterfaceObject*>& pins) { AppendPins(pins, kPins); }

void ug_logic_counter::open()
{
    // The base call comes first because it builds the outputs counted here and the ramps SetOutput
    // needs.
    ug_logic_complex::open();
    // One step per output; with none the counter counts nothing to show.
    stepCount = outputCount();
    if (currentStep >= stepCount)
        currentStep = 0;
    if (stepCount > 0)
        SetOutput(currentStep, logic::kTrue);
}

void ug_logic_counter::OnInputsChanged()
{
    const int32_t old = currentStep;
    // Reset goes before Clock and blocks it by level, so a clock edge on the sample of a reset, or
    // while Reset stays high, does not step.
    if (Rise(1, resetState))
        currentStep = 0;
    // Rise stands first so that clockState follows the input even when the edge is not counted.
    // Otherwise a Clock still high when Reset falls would look like a new edge.
    if (Rise(0, clockState) && !resetState && Counts() && stepCount > 0)
    {
        // With 4 outputs, step 3 becomes 4 and wraps to 0. With one output the step returns to
        // itself and no output changes.
        if (++currentStep >= stepCount)
            currentStep = 0;
    }
    if (currentStep != old)
    {
        SetOutput(old, logic::kFalse);
        SetOutput(currentStep, logic::kTrue);
    }
}

const InternalPin ug_logic_decade::kPins[12] = {
    QX_LOGIC_IN(L"Clock"), QX_LOGIC_IN(L"Reset"), QX_LOGIC_OUT(L"B0"), QX_LOGIC_OUT(L"B1"),
    QX_LOGIC_OUT(L"B2"),   QX_LOGIC_OUT(L"B3"),   QX_LOGIC_OUT(L"B4"), QX_LOGIC_OUT(L"B5"),
    QX_LOGIC_OUT(L"B6"),   QX_LOGIC_OUT(L"B7"),   QX_LOGIC_OUT(L"B8"), QX_LOGIC_OUT(L"B9"),
};

void ug_logic_decade::CreateFixedPlugs() { AddLogicPlugs(*this, kPins, std::size(kPins)); }

void ug_logic_decade::getPinList(std::vector<InterfaceObject*>& pins) { AppendPins(pins, kPins); }

// --- binary counter ---

const InternalPin ug_logic_Bin_Count::kPins[10] = {
    QX_LOGIC_IN(L"Clock"), QX_LOGIC_IN(L"Reset"), QX_LOGIC_OUT(L"B0"), QX_LOGIC_OUT(L"B1"),
    QX_LOGIC_OUT(L"B2"),   QX_LOGIC_OUT(L"B3"),   QX_LOGIC_OUT(L"B4"), QX_LOGIC_OUT(L"B5"),
    QX_LOGIC_OUT(L"B6"),   QX_LOGIC_OUT(L"B7"),
};

void ug_logic_Bin_Count::CreateFixedPlugs() { AddLogicPlugs(*this, kPins, std::size(kPins)); }

void ug_logic_Bin_Count::getPinList(std::vector<InterfaceObject*>& pins) { AppendPins(pins, kPins); }

void ug_logic_Bin_Count::OnInputsChanged()
{
    const uint32_t old = count;
    if (Rise(1, resetState))
        count = 0;
    if (Rise(0, clockState) && !resetState && clock > 0)
        ++count; // unsigned: wraps after 2^32 edges instead of overflowing
    // From 255 to 256 the low bytes compared are 0 and 255, so all eight outputs go low while
    // count runs on.
    if (count != old)
        ShowBits(count & 0xffu, old & 0xffu);
}

// --- shift register ---

const InternalPin ug_logic_shift::kPins[13] = {
    QX_LOGIC_IN(L"Clock"), QX_LOGIC_IN(L"Input"), QX_LOGIC_IN(L"Reset"), QX_LOGIC_OUT(L"B0"),
    QX_LOGIC_OUT(L"B1"),   QX_LOGIC_OUT(L"B2"),   QX_LOGIC_OUT(L"B3"),   QX_LOGIC_OUT(L"B4"),
    QX_LOGIC_OUT(L"B5"),   QX_LOGIC_OUT(L"B6"),   QX_LOGIC_OUT(L"B7"),   QX_LOGIC_OUT(L"B8"),
    QX_LOGIC_OUT(L"B9"),
};

void ug_logic_shift::CreateFixedPlugs() { AddLogicPlugs(*this, kPins, std::size(kPins)); }

void ug_logic_shift::getPinList(std::vector<InterfaceObject*>& pins) { AppendPins(pins, kPins); }

void ug_logic_shift::OnInputsChanged()
{
    const uint32_t old = shiftRegister;
    if (Rise(2, resetState))
        shiftRegister = 0;
    // Input is read before Clock, so a data change on the clock's own sample is the bit shifted
    // in.
    Rise(1, dataState);
    if (Rise(0, clockState))
    {
        // Unsigned and masked to the outputs: bits shifted past B9 are gone.
        const int32_t bits = outputCount() < 32 ? outputCount() : 32;
        const uint32_t mask = bits >= 32 ? 0xffffffffu : (1u << bits) - 1u;
        // With 10 outputs the mask is 1023: 512 with Input high becomes 1025, masked to 1.
        shiftRegister = ((shiftRegister << 1) | (dataState ? 1u : 0u)) & mask;
    }
    if (shiftRegister != old)
        ShowBits(shiftRegister, old);
}

} // namespace qx
