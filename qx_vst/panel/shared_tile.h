#pragma once
// The one 128 x 128 tile every windowed visual of the process paints
// through. It is made when first asked for while a windowed visual exists
// (not when the visual is made: a plug-in builds its editor's view at load,
// and a host that never opens the editor draws nothing) and freed with the
// last visual; its creation and freeing, and the count, run under one
// process-wide lock. Its rows lie top-down: only these helpers know that.
#include <cstdint>

#include "qx_vst/platform/draw/device_context.h"

namespace qx {

class SharedTile
{
public:
    static constexpr int32_t kSize = 128;

    // Called by every windowed visual's construction and destruction.
    static void AddUser();
    static void RemoveUser();
    static int32_t userCount();

    // Null while no windowed visual exists.
    static const platform::PixelSurface* pixels();
    // The first pixel of the tile's row at distance y from its top.
    static uint32_t* row(int32_t y);
};

} // namespace qx
