#include "qx_vst/modules/control/ug_math_mult.h"

#include <cstring>

#include "qx_vst/engine/graph/internal_modules.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Multiply", [] { return static_cast<ug_base*>(new ug_math_mult()); });

using Float4 = float __attribute__((vector_size(16)));

// The head and the groups round differently; both are kept so that a
// sample's value depends only on where it falls, not on the path taken.
inline float HeadProduct(float a, float b) { return (a * 10.0f) * b; }
inline float GroupProduct(float a, float b) { return (a * b) * 10.0f; }

// Samples before the output reaches a 16-byte boundary.
inline int32_t HeadLength(const float* out, int32_t n)
{
    const int32_t h = (int32_t)((0u - (uint32_t)((uintptr_t)out / sizeof(float))) & 3u);
    return h < n ? h : n;
}

bool HasSlack(const UPlug* p, const float* buffer)
{
    const USampBlock* b = p ? p->getSampleBlock() : nullptr;
    return b && buffer && b->buffer == buffer;
}
} // namespace

const InternalPin ug_math_mult::kPins[PN_COUNT] = {
    {L"Input 1", DR_IN, DT_FSAMPLE, L"8", L"", IO_LINEAR_INPUT, L"The 2 inputs are Multiplied"},
    {L"Input 2", DR_IN, DT_FSAMPLE, L"8", L"", IO_AUDIO_RATE_INPUT, L""},
    {L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
};

void ug_math_mult::open()
{
    ug_math_base::open();
    ChooseVectorPath();
}

void ug_math_mult::ChooseVectorPath()
{
    vectorPath = HasSlack(plugs[PN_INPUT1], input1) && HasSlack(plugs[PN_INPUT2], input2) &&
                 HasSlack(plugs[PN_OUTPUT], output);
    both = vectorPath ? &RunVector : &RunScalar;
    // The scalar path (buffers not the engine's) is rare: its clones run alone.
    bothBatch = vectorPath ? &BatchVector : nullptr;
}

namespace {
// One group of four products: the inputs need not share the output's alignment.
inline Float4 GroupOf(const float* a, const float* b)
{
    const Float4 ten = {10.0f, 10.0f, 10.0f, 10.0f};
    Float4 va, vb;
    std::memcpy(&va, a, sizeof va);
    std::memcpy(&vb, b, sizeof vb);
    return (va * vb) * ten;
}

inline void StoreGroup(float* y, const Float4& v)
{
    std::memcpy(__builtin_assume_aligned(y, 16), &v, sizeof v);
}

// Whole groups from an aligned output, two a turn, the last one rounded up
// into the next span or the slack.
template <typename Group> inline void ForGroups(int32_t n, Group&& group)
{
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        group(i);
        group(i + 4);
    }
    for (; i < n; i += 4)
        group(i);
}

inline void Groups(const float* __restrict a, const float* __restrict b, float* __restrict y, int32_t n)
{
    ForGroups(n, [&](int32_t i) { StoreGroup(y + i, GroupOf(a + i, b + i)); });
}

// Groups for two clones at once, each as Groups computes it.
inline void PairGroups(const float* __restrict a0, const float* __restrict b0, float* __restrict y0,
                       const float* __restrict a1, const float* __restrict b1, float* __restrict y1, int32_t n)
{
    ForGroups(n, [&](int32_t i) {
        const Float4 v0 = GroupOf(a0 + i, b0 + i);
        const Float4 v1 = GroupOf(a1 + i, b1 + i);
        StoreGroup(y0 + i, v0);
        StoreGroup(y1 + i, v1);
    });
}

// The scalar head up to the output's 16-byte boundary, then the groups, or
// the whole span one sample at a time where the vector path is off. Out of
// line, so that the common call (an aligned span of the engine's own
// blocks) saves no registers.
__attribute__((noinline)) void HeadThenRest(const float* __restrict a, const float* __restrict b,
                                            float* __restrict y, int32_t head, int32_t n, bool vector)
{
    for (int32_t i = 0; i < head; ++i)
        y[i] = HeadProduct(a[i], b[i]);
    if (vector)
        Groups(a + head, b + head, y + head, n - head);
    else
        for (int32_t i = head; i < n; ++i)
            y[i] = GroupProduct(a[i], b[i]);
}
} // namespace

void ug_math_mult::RunVector(ug_base* m, int32_t o, int32_t n)
{
    const auto* self = static_cast<const ug_math_mult*>(m);
    const float* a = self->input1 + o;
    const float* b = self->input2 + o;
    float* y = self->output + o;
    const int32_t head = HeadLength(y, n);
    if (head == 0)
        Groups(a, b, y, n);
    else
        HeadThenRest(a, b, y, head, n, true);
}

void ug_math_mult::RunScalar(ug_base* m, int32_t o, int32_t n)
{
    const auto* self = static_cast<const ug_math_mult*>(m);
    float* y = self->output + o;
    HeadThenRest(self->input1 + o, self->input2 + o, y, HeadLength(y, n), n, false);
}

void ug_math_mult::BatchVector(ug_base* const* ms, int32_t clones, int32_t o, int32_t n)
{
    int32_t c = 0;
    for (; c + 1 < clones; c += 2)
    {
        const auto* p = static_cast<const ug_math_mult*>(ms[c]);
        const auto* q = static_cast<const ug_math_mult*>(ms[c + 1]);
        float* y0 = p->output + o;
        float* y1 = q->output + o;
        if (HeadLength(y0, n) != 0 || HeadLength(y1, n) != 0)
        {
            RunVector(ms[c], o, n);
            RunVector(ms[c + 1], o, n);
        }
        else // clones due together have one order, so neither feeds the other
            PairGroups(p->input1 + o, p->input2 + o, y0, q->input1 + o, q->input2 + o, y1, n);
    }
    if (c < clones)
        RunVector(ms[c], o, n);
}

void ug_math_mult::sub_process(int32_t o, int32_t n) { both(this, o, n); }

void ug_math_mult::sub_process_in2_static(int32_t o, int32_t n)
{
    const float* __restrict a = input1 + o;
    float* __restrict y = output + o;
    const float k = input2[o] * 10.0f;
    for (int32_t i = 0; i < n; ++i)
        y[i] = a[i] * k;
}

void ug_math_mult::sub_process_in1_static(int32_t o, int32_t n)
{
    const float* __restrict b = input2 + o;
    float* __restrict y = output + o;
    const float k = input1[o] * 10.0f;
    for (int32_t i = 0; i < n; ++i)
        y[i] = b[i] * k;
}

} // namespace qx
