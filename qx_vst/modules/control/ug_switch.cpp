/*
 * Copies audio between one fixed plug and a chosen one of several, in two mirrored classes. State
 * reports drive both: OnPlugStateChange picks the plug and passes a state downstream, then
 * ChooseProcess installs the routine that runs for each range. With a running input that routine
 * stays; with a static one it fills one block and the module idles. ug_switch also keeps a
 * countdown per output, so that a buffer it stops writing is zeroed before it is left alone. The
 * plugs must exist before open, which counts them.
 */
#include "qx_vst/modules/control/ug_switch.h"

#include <algorithm>
#include <cstring>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registeredOneToMany =
    InternalModules::Register(L"Switch (1->Many)", [] { return static_cast<ug_base*>(new ug_switch()); });
const bool registeredManyToOne =
    InternalModules::Register(L"Switch (Many->1)", [] { return static_cast<ug_base*>(new ug_switch2()); });

constexpr uint32_t kSpare = IO_AUTORENAME | IO_AUTODUPLICATE | IO_VARIABLE_COUNT;
} // namespace

// The spare pin has to stay last: open takes every plug from PN_FIRST_OUTPUT on for an output, so
// a pin added after it would be counted as one.
const InternalPin ug_switch::kPins[PN_COUNT] = {
    {L"Choice", DR_IN, DT_ENUM, L"0", L"{AUTO}", 0,
     L"Chooses which output to route the input signal to.  Connect to a 'List Entry' module."},
    {L"Input", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L""},
    {L"Spare Output", DR_OUT, DT_FSAMPLE, L"", L"", kSpare, L""},
};

const InternalPin ug_switch2::kPins[PN_COUNT] = {
    {L"Choice", DR_IN, DT_ENUM, L"0", L"{AUTO}", 0, L""},
    {L"Output", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Spare Input", DR_IN, DT_FSAMPLE, L"", L"", IO_LINEAR_INPUT | kSpare, L""},
};

// --- one input to many outputs ---

void ug_switch::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_ENUM, &choice);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT; // linear
    // The outputs are the copies of "Spare Output" the user wired: one plug each.
}

void ug_switch::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Value(&choice), Buffer(&input)});
}

void ug_switch::open()
{
    ug_base::open();
    // Choice and Input come first, so five plugs mean three outputs. With none wired the count is
    // 0 and the module stays idle.
    count = std::max(0, (int32_t)plugs.size() - PN_FIRST_OUTPUT);
    const int32_t block = master ? master->getBlockSize() : 0;
    // Each output starts out owing a full block of zeros; the one chosen later has its entry
    // overwritten by ChooseProcess.
    countdown.assign((size_t)count, block);
    current = -1;
    output = nullptr;
    inputState = ST_STOP;
    // Nothing to do until the first report picks an output.
    setIdle();
}

void ug_switch::Wake()
{
    ug_base::Wake();
    const int32_t block = master ? master->getBlockSize() : 0;
    // A countdown stopped part-way starts again, say from 16 back to 64, so that the zeros cover
    // the whole buffer at whatever offset processing resumes. Entries at 0 or below owe nothing
    // and stay as they are.
    for (int32_t& c : countdown)
        if (c > 0)
            c = block;
}

void ug_switch::SelectOutput()
{
    if (count < 1)
        return;
    const int32_t block = master ? master->getBlockSize() : 0;
    // A choice outside the list lands on the nearest end: with three outputs, 7 gives plug 4 and
    // -1 gives plug 2.
    const int32_t next = PN_FIRST_OUTPUT + std::clamp((int32_t)choice, 0, count - 1);
    if (current >= 0)
    {
        // Charged while current still names the old output. If the choice has not moved,
        // ChooseProcess sets this entry again right afterwards.
        countdown[(size_t)(current - PN_FIRST_OUTPUT)] = block;
        // Staying on the same output is no switch: it keeps its state.
        if (current != next)
            plugs[(size_t)current]->TransmitState(clock, ST_STATIC);
    }
    current = next;
    output = plugs[(size_t)current]->getBuffer();
    // A stopped input is passed on as ST_STATIC, because the new output's content changes even
    // though the input does not.
    plugs[(size_t)current]->TransmitState(clock, std::max((int32_t)ST_STATIC, inputState));
    ResetStaticCount();
}

void ug_switch::OnPlugStateChange(int64_t, UPlug* plug, int32_t state)
{
    if (current < 0)
    {
        // The first report: every output but the chosen one holds silence.
        for (int32_t k = 0; k < count; ++k)
            if (k != choice)
                plugs[(size_t)(PN_FIRST_OUTPUT + k)]->TransmitState(clock, ST_STATIC);
    }
    // Stored first, because SelectOutput reads it for the state it sends.
    if (plug->index == PN_INPUT)
        inputState = state;
    // Until an output is selected, a report from either plug selects one, so an input report
    // arriving before the choice is not lost.
    if (plug->index == PN_CHOICE || current < 0)
        SelectOutput();
    else if (plug->index == PN_INPUT && current >= 0)
        plugs[(size_t)current]->TransmitState(clock, std::max((int32_t)ST_STATIC, state));
    ChooseProcess();
}

void ug_switch::ChooseProcess()
{
    if (count < 1 || current < 0 || !input)
    {
        setIdle();
        return;
    }
    int32_t& mine = countdown[(size_t)(current - PN_FIRST_OUTPUT)];
    if (inputState == ST_RUN)
    {
        // A negative entry keeps the chosen output out of the pending test, which looks for values
        // above 0. SelectOutput puts a full block back when the output is left.
        mine = -1;
        const bool pending = std::any_of(countdown.begin(), countdown.end(), [](int32_t c) { return c > 0; });
        if (pending)
            setSubProcess<&ug_switch::process_copy_silence>();
        else
            setSubProcess<&ug_switch::process_copy>();
        return;
    }
    mine = master ? master->getBlockSize() : 0;
    ResetStaticCount();
    setSubProcess<&ug_switch::process_static>();
}

bool ug_switch::Silence(int32_t o, int32_t n)
{
    bool pending = false;
    for (int32_t k = count - 1; k >= 0; --k)
    {
        int32_t& c = countdown[(size_t)k];
        if (c <= 0 || PN_FIRST_OUTPUT + k == current)
            continue;
        if (float* b = plugs[(size_t)(PN_FIRST_OUTPUT + k)]->getBuffer())
            std::memset(b + o, 0, sizeof(float) * (size_t)n);
        // With 64 samples owed, ranges of 48 and 16 bring this to 16 and then 0, and the output is
        // skipped from then on.
        c -= n;
        pending |= c > 0;
    }
    return pending;
}

void ug_switch::process_copy(int32_t o, int32_t n)
{
    std::memcpy(output + o, input + o, sizeof(float) * (size_t)n);
}

void ug_switch::process_copy_silence(int32_t o, int32_t n)
{
    const bool pending = Silence(o, n);
    process_copy(o, n);
    // The last zeros were written in this range, so later ranges need not walk the outputs.
    if (!pending)
        setSubProcess<&ug_switch::process_copy>();
}

void ug_switch::process_static(int32_t o, int32_t n)
{
    // The silence ends with the static count: both run for one block.
    Silence(o, n);
    // Even a constant input is copied for a whole block, so that every offset of the output buffer
    // holds its value before the module idles.
    process_copy(o, n);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

// --- many inputs to one output ---

void ug_switch2::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_ENUM, &choice);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
    // The inputs are the copies of "Spare Input" the user wired: one plug each.
}

void ug_switch2::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Value(&choice), Buffer(&output)});
}

bool ug_switch2::hasPolyphonicInput() const
{
    // Polyphony has to be both accepted by the Choice plug and have reached it. Before the plugs
    // exist the answer is false.
    const UPlug* c = plugs.empty() ? nullptr : plugs[PN_CHOICE];
    return c && (c->flags & PF_POLYPHONIC_REACHED) && (c->flags & PF_POLYPHONIC_INPUT);
}

void ug_switch2::open()
{
    ug_base::open();
    count = std::max(0, (int32_t)plugs.size() - PN_FIRST_INPUT);
    states.assign((size_t)count, ST_STOP);
    current = -1;
    input = nullptr;
    // Unlike ug_switch, this class picks its plug without waiting for a report. The states are
    // still ST_STOP, so the output is announced as static and one block is copied.
    SelectInput();
    ChooseProcess();
}

void ug_switch2::SelectInput()
{
    current = count > 0 ? std::clamp((int32_t)choice, 0, count - 1) : -1;
    if (current < 0)
    {
        input = nullptr;
        plugs[PN_OUTPUT]->TransmitState(clock, ST_STATIC);
        return;
    }
    input = plugs[(size_t)(PN_FIRST_INPUT + current)]->getBuffer();
    plugs[PN_OUTPUT]->TransmitState(clock, std::max((int32_t)ST_STATIC, states[(size_t)current]));
}

void ug_switch2::OnPlugStateChange(int64_t, UPlug* plug, int32_t state)
{
    if (plug->index >= PN_FIRST_INPUT)
    {
        const int32_t k = plug->index - PN_FIRST_INPUT;
        if (k >= count)
            return;
        // Recorded for inputs not chosen as well, so that SelectInput knows an input's state at
        // the moment it is switched to.
        states[(size_t)k] = state;
        if (k != current)
            return; // an input not chosen changes nothing
        plugs[PN_OUTPUT]->TransmitState(clock, std::max((int32_t)ST_STATIC, state));
        ChooseProcess();
        return;
    }
    if (plug->index != PN_CHOICE)
        return;
    if (count > 0)
        SelectInput();
    ChooseProcess();
}

void ug_switch2::ChooseProcess()
{
    // Restarted on each change, so that the static and silence routines fill a whole block even if
    // an earlier count had nearly run out.
    ResetStaticCount();
    if (current < 0 || !input)
        setSubProcess<&ug_switch2::process_silence>();
    else if (states[(size_t)current] == ST_RUN)
        setSubProcess<&ug_switch2::process_copy>();
    else
        setSubProcess<&ug_switch2::process_static>();
}

void ug_switch2::process_copy(int32_t o, int32_t n)
{
    std::memcpy(output + o, input + o, sizeof(float) * (size_t)n);
}

void ug_switch2::process_static(int32_t o, int32_t n)
{
    process_copy(o, n);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

void ug_switch2::process_silence(int32_t o, int32_t n)
{
    std::memset(output + o, 0, sizeof(float) * (size_t)n);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

} // namespace qx
