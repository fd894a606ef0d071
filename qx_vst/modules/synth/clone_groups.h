#pragma once
// How a filter's batch routine (ug_base::BatchFn) walks its clones: four (or
// two) at a time, the rest as one smaller group, each group one interleaved
// loop. Routines with per-sample coefficients hold more per clone than the
// registers keep for four, so they go in twos.
#include <cstdint>
#include <type_traits>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

// run(std::integral_constant<int, W>{}, first) runs the W clones from first.
template <class Run> inline void InGroupsOfFour(ug_base* const* m, int32_t count, Run&& run)
{
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        run(std::integral_constant<int, 4>{}, m + i);
    switch (count - i)
    {
    case 3: run(std::integral_constant<int, 3>{}, m + i); break;
    case 2: run(std::integral_constant<int, 2>{}, m + i); break;
    case 1: run(std::integral_constant<int, 1>{}, m + i); break;
    default: break;
    }
}

// The same in twos.
template <class Run> inline void InGroupsOfTwo(ug_base* const* m, int32_t count, Run&& run)
{
    int32_t i = 0;
    for (; i + 2 <= count; i += 2)
        run(std::integral_constant<int, 2>{}, m + i);
    if (i < count)
        run(std::integral_constant<int, 1>{}, m + i);
}

} // namespace qx
