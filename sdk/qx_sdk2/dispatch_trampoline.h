#pragma once
// The dispatch entry both base classes put in their block: it finds the
// object the block names and calls its dispatcher. Whatever the module
// throws answers 0 instead of leaving the library.
#include "sdk/qx_sdk2/qx_sdk2.h"

namespace qx::sdk2 {

template <class Object, class Block>
intptr_t DispatchToObject(void* block, int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt)
{
    if (!block)
        return 0;
    auto* object = static_cast<Object*>(static_cast<Block*>(block)->object);
    try
    {
        return object->dispatcher(opcode, index, value, ptr, opt);
    }
    catch (...)
    {
        return 0;
    }
}

} // namespace qx::sdk2
