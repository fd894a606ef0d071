/*
 * Runs a derived module's two-input formula with the cheapest routine the inputs allow.
 * OnPlugStateChange picks that routine at each state notice and announces whether the output
 * streams or is static. A static result goes through sub_process_static for one span, then
 * sub_process_fill repeats the value until the countdown ends and the module idles.
 */
#include "qx_vst/modules/control/ug_math_base.h"

#include <algorithm>

#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/silent_block.h"

namespace qx {

namespace {
constexpr uint32_t kLinearInput = 0x200;

// Wraps a member routine as a plain function. The three formula routines are virtual, so these
// defaults reach the derived overrides even if bindRoutines is not called.
template <auto Method> void Run(ug_base* m, int32_t o, int32_t n)
{
    (static_cast<ug_math_base*>(m)->*Method)(o, n);
}
} // namespace

ug_math_base::ug_math_base(const InternalPin* pins, bool zero)
    : both(&Run<&ug_math_base::sub_process>), in2Static(&Run<&ug_math_base::sub_process_in2_static>),
      in1Static(&Run<&ug_math_base::sub_process_in1_static>), pinTable(pins), zeroShortCut(zero)
{
}

void ug_math_base::CreateFixedPlugs()
{
    float** buffers[PN_COUNT] = {&input1, &input2, &output};
    for (int32_t k = 0; k < PN_COUNT; ++k)
    {
        UPlug* p = AddPlug(pinTable[k].direction, DT_FSAMPLE, nullptr, buffers[k]);
        if (pinTable[k].flags & kLinearInput)
            p->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    }
}

void ug_math_base::getPinList(std::vector<InterfaceObject*>& pins)
{
    float** buffers[PN_COUNT] = {&input1, &input2, &output};
    for (int32_t k = 0; k < PN_COUNT; ++k)
        pins.push_back(DescribePin(pinTable[k], Buffer(buffers[k])));
}

void ug_math_base::open()
{
    ug_base::open();
    // An input nothing drives reads zeros (and never announces a state).
    if (!input1)
        input1 = SilentBlock(*this);
    if (!input2)
        input2 = SilentBlock(*this);
}

bool ug_math_base::hasPolyphonicInput() const
{
    return (plugs[PN_INPUT1]->flags & PF_POLYPHONIC_REACHED) &&
           (plugs[PN_INPUT2]->flags & PF_POLYPHONIC_REACHED);
}

void ug_math_base::OnPlugStateChange(int64_t t, UPlug*, int32_t)
{
    const UPlug* in1 = plugs[PN_INPUT1];
    const UPlug* in2 = plugs[PN_INPUT2];
    const int32_t s1 = in1->state, s2 = in2->state;
    int32_t s = std::max(s1, s2);
    zeroOutput = false;
    // A constant 0 on one input makes the output static even while the other streams, so the
    // formula is not run at all.
    if (zeroShortCut && ((s1 < ST_RUN && in1->getValue() == 0.0f) || (s2 < ST_RUN && in2->getValue() == 0.0f)))
    {
        s = ST_STATIC;
        zeroOutput = true;
    }
    if (s < ST_RUN || !input1 || !input2 || !output)
    {
        s = ST_STATIC;
        ResetStaticCount();
        setSubProcess(&Run<&ug_math_base::sub_process_static>);
    }
    else if (s1 < ST_RUN)
        setSubProcess(in1Static);
    else if (s2 < ST_RUN)
        setSubProcess(in2Static);
    else
        setSubProcess(both, bothBatch);
    plugs[PN_OUTPUT]->TransmitState(t, s);
}

// Two constant inputs need one evaluation, so the formula runs for a single sample and its result
// fills the rest. The span must hold at least one sample.
void ug_math_base::sub_process_static(int32_t o, int32_t n)
{
    if (!output)
        return;
    if (zeroOutput || !input1 || !input2)
        output[o] = 0.0f;
    else
        sub_process_in2_static(o, 1);
    staticValue = output[o];
    setSubProcess(&Run<&ug_math_base::sub_process_fill>);
    std::fill(output + o + 1, output + o + n, staticValue);
    staticCount -= n - 1;
    if (staticCount <= 0)
        setIdle();
}

void ug_math_base::sub_process_fill(int32_t o, int32_t n)
{
    // The output needs no null test, because sub_process_static returns before switching here when
    // there is none.
    std::fill(output + o, output + o + n, staticValue);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

} // namespace qx
