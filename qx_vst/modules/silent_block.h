#pragma once
// Zeros for an audio input that nothing drives, one block long, shared by the
// modules of one audio master. Made when a module opens, never while it runs.
#include <algorithm>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

inline float* SilentBlock(ug_base& module)
{
    const int32_t n = module.master ? module.master->getBlockSize() : 0;
    void* entries = nullptr;
    bool firstUser = false;
    if (n <= 0 || module.AllocateSharedTable(L"QX Silent Block", &entries, (float)n,
                                             n * (int32_t)sizeof(float), firstUser, false) != 0)
        return nullptr;
    auto* zeros = static_cast<float*>(entries);
    if (firstUser)
        std::fill(zeros, zeros + n, 0.0f);
    return zeros;
}

} // namespace qx
