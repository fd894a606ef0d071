#pragma once
// A block cut at the edges of a streaming gate: the samplers play each run of
// unchanged gate in one call and start their note at the rising edge's sample.
#include <cstdint>

namespace qx {

// run(from, count) for every run of samples whose gate matches `gate`, and
// edge(at) at each change, after `gate` took the new state.
template <class Run, class Edge>
void ForEachGateRun(const float* g, int32_t offset, int32_t count, bool& gate, Run&& run, Edge&& edge)
{
    const int32_t last = offset + count;
    for (int32_t i = offset; i < last;)
    {
        int32_t j = i;
        while (j < last && (g[j] > 0.0f) == gate)
            ++j;
        if (j > i)
            run(i, j - i);
        if (j < last)
        {
            gate = !gate;
            edge(j);
        }
        i = j;
    }
}

} // namespace qx
