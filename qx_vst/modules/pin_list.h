#pragma once
// Pin lists of the built-in modules: one description per entry of a
// module's pin table, bound to the member variables its plugs use, so that
// plugs made from the list are the plugs CreateFixedPlugs makes.
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"

namespace qx {

// The value variable of a non-audio pin, or the buffer member of an audio pin.
struct PinBinding
{
    void* value = nullptr;
    float** buffer = nullptr;
};

inline PinBinding Value(void* variable) { return {variable, nullptr}; }
inline PinBinding Buffer(float** member) { return {nullptr, member}; }

inline InterfaceObject* DescribePin(const InternalPin& pin, PinBinding binding = {})
{
    return new InterfaceObject(binding.value, pin.name, pin.direction, pin.datatype, pin.defaultText,
                               pin.metadata, pin.flags, pin.note, binding.buffer);
}

// bindings[k] belongs to table[k]; pins past the bindings bind nothing.
template <size_t N>
void AppendPins(std::vector<InterfaceObject*>& pins, const InternalPin (&table)[N],
                std::initializer_list<PinBinding> bindings = {})
{
    auto b = bindings.begin();
    for (size_t k = 0; k < N; ++k)
        pins.push_back(DescribePin(table[k], b != bindings.end() ? *b++ : PinBinding{}));
}

} // namespace qx
