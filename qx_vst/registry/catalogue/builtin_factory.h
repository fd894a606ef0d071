#pragma once
// DSP factories of the built-in catalogue. A built-in unit generator
// registers its factory with InternalModules under its module id; the
// catalogue's factory for that id forwards there at call time, so the two
// never need to be kept in step and registration order does not matter.
#include <cstddef>

#include "qx_vst/engine/graph/internal_modules.h"

namespace qx::catalogue {

template <size_t N> struct FixedId
{
    wchar_t text[N];
    constexpr FixedId(const wchar_t (&s)[N])
    {
        for (size_t i = 0; i < N; ++i)
            text[i] = s[i];
    }
};

// Null while no unit generator of that id is part of the build.
template <FixedId Id> ug_base* internalDsp()
{
    InternalModules::Factory f = InternalModules::getFactory(Id.text);
    return f ? f() : nullptr;
}

} // namespace qx::catalogue
