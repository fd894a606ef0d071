/*
 * Sums the inputs by splitting them into two groups whenever a plug changes state: buffers of
 * running inputs are gathered in streaming[0..lastStreaming], and the values of the rest are
 * folded into staticSum. That split picks the process function: a constant fill, a plain sum, or a
 * sum with an offset. Plug 0 is the output and the inputs start at plug 1; ConnectInput adds more
 * of them, which has to happen before open sizes the pointer table.
 */
#include "qx_vst/modules/synth/ug_adder2.h"

#include "qx_vst/modules/pin_list.h"

#include "qx_vst/engine/graph/internal_modules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Float Adder2", [] { return static_cast<ug_base*>(new ug_adder2()); }) &&
    InternalModules::Register(L"Voice Combiner",
                              [] { return static_cast<ug_base*>(new ug_voice_combiner()); });
} // namespace

void ug_adder2::CreateFixedPlugs()
{
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out);
    UPlug* in = AddPlug(DR_IN, DT_FSAMPLE);
    in->flags |= PF_ADDER_INPUT; // linear input: polyphony does not pass through it
    in->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
}

namespace {
const InternalPin kPins[] = {
    {L"Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"In", DR_IN, DT_FSAMPLE, L"0", L"", IO_ADDER_INPUT | IO_LINEAR_INPUT, L""},
};
} // namespace

void ug_adder2::getPinList(std::vector<InterfaceObject*>& pins) { AppendPins(pins, kPins, {Buffer(&out)}); }

void ug_adder2::ConnectInput(UPlug* source)
{
    UPlug* first = plugs[1];
    UPlug* target = first;
    // The fixed input takes the first source. A later source gets its own copy of that plug at the
    // end of the list, so its signal can be summed separately.
    if (!first->connections.empty())
    {
        target = UPlug::UPlugCopy(this, *first);
        AddPlug(target);
        target->AllocateStorage();
    }
    Connect(source, target);
}

void ug_adder2::open()
{
    ug_base::open();
    inputCount = (int32_t)plugs.size() - 1;
    streaming.assign(inputCount > 0 ? inputCount : 0, nullptr);
}

void ug_adder2::OnPlugStateChange(int64_t timestamp, UPlug*, int32_t)
{
    // Both groups are rebuilt from nothing, so no rounding error builds up over many changes. One
    // running input beside constants 0.2 and 0.3 gives lastStreaming = 0 and staticSum = 0.5.
    lastStreaming = -1;
    staticSum = 0.0f;
    for (size_t k = 1; k < plugs.size(); ++k)
    {
        UPlug* p = plugs[k];
        // A running input that has no buffer is counted by its value instead, so no null pointer
        // enters the table.
        if (p->state == ST_RUN && p->getBuffer())
            streaming[++lastStreaming] = p->getBuffer();
        else
            staticSum += p->getValue();
    }
    int32_t state;
    if (lastStreaming < 0)
    {
        ResetStaticCount();
        setSubProcess<&ug_adder2::process_static>();
        state = ST_STATIC;
    }
    else
    {
        if (staticSum != 0.0f) // NaN counts as not 0
            setSubProcess<&ug_adder2::process_sum_offset>();
        else
            setSubProcess<&ug_adder2::process_sum>();
        state = ST_RUN;
    }
    plugs[0]->TransmitState(timestamp, state);
}

void ug_adder2::process_static(int32_t o, int32_t n)
{
    std::fill(out + o, out + o + n, staticSum);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

namespace {
using Float4 = float __attribute__((vector_size(16)));

// dst = base + the M buffers from s[0] down to s[1 - M], added in that order;
// base may be dst.
template <int M> void AddDown(float* dst, const float* base, const float* const* s, int32_t o, int32_t n)
{
    // The array has at least one element because C++ has no zero-length arrays and M may be 0,
    // where the function just copies base.
    const float* from[M > 0 ? M : 1]; // held in registers, not read back after each store
    for (int m = 0; m < M; ++m)
        from[m] = s[-m] + o;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Float4 v;
        // memcpy lets the four-sample load start at an address that is not 16-byte aligned, as o
        // may be any offset. With n = 10, two groups of four are done here and the last two
        // samples in the loop below.
        std::memcpy(&v, base + i, sizeof v);
        for (int m = 0; m < M; ++m)
        {
            Float4 x;
            std::memcpy(&x, from[m] + i, sizeof x);
            v += x;
        }
        std::memcpy(dst + i, &v, sizeof v);
    }
    for (; i < n; ++i)
    {
        float v = base[i];
        for (int m = 0; m < M; ++m)
            v += from[m][i];
        dst[i] = v;
    }
}

// dst = base + streaming[last] + streaming[last - 1] + ... + streaming[1],
// added in that order as one pass each would add them, up to eight inputs a
// pass (their pointers and the output's fit the registers).
constexpr int32_t kPerPass = 8;
void SumDown(float* dst, const float* base, float* const* streaming, int32_t last, int32_t o, int32_t n)
{
    const float* const* s = streaming + last;
    int32_t left = last;
    do
    {
        switch (std::min(left, kPerPass))
        {
        case 0: AddDown<0>(dst, base, s, o, n); break;
        case 1: AddDown<1>(dst, base, s, o, n); break;
        case 2: AddDown<2>(dst, base, s, o, n); break;
        case 3: AddDown<3>(dst, base, s, o, n); break;
        case 4: AddDown<4>(dst, base, s, o, n); break;
        case 5: AddDown<5>(dst, base, s, o, n); break;
        case 6: AddDown<6>(dst, base, s, o, n); break;
        case 7: AddDown<7>(dst, base, s, o, n); break;
        default: AddDown<8>(dst, base, s, o, n); break;
        }
        // Later passes build on the partial sum already in dst. With last = 10, the first pass
        // adds inputs 10 down to 3 and the second adds 2 and 1; input 0 is left to the caller's
        // base.
        base = dst;
        left -= kPerPass;
        // Stepping back without this test could form a pointer before the start of the table, for
        // instance with last = 3.
        if (left > 0)
            s -= kPerPass;
    } while (left > 0);
}
} // namespace

void ug_adder2::process_sum(int32_t o, int32_t n)
{
    // The output and the base are moved on by o here, while AddDown moves the other inputs on
    // itself.
    SumDown(out + o, streaming[0] + o, streaming.data(), lastStreaming, o, n);
}

void ug_adder2::process_sum_offset(int32_t o, int32_t n)
{
    float* __restrict dst = out + o;
    const float* first = streaming[0] + o;
    const float offset = staticSum;
    for (int32_t i = 0; i < n; ++i)
        dst[i] = first[i] + offset;
    // With a single running input the sum is already complete.
    if (lastStreaming >= 1)
        SumDown(dst, dst, streaming.data(), lastStreaming, o, n);
}

} // namespace qx
