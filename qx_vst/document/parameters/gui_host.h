#pragma once
// The host side of the parameter protocol as GUI objects see it: they
// register as clients to hear of field changes, look parameters up by handle
// and walk the parameters of a module. Every call answers 0; results come
// back through the out-arguments. GUI thread only.
#include <cstdint>

namespace qx {

class IGuiHostParameter;

// A client of a host: told of every field that changes (the raw bytes of
// the field; voice 0..127).
class IPluginGui
{
public:
    virtual ~IPluginGui() = default;
    virtual int32_t OnParameterChanged(int32_t handle, int32_t field, int32_t voice, const void* data,
                                       int32_t size) = 0;
};

class IGuiHostParameterIterator
{
public:
    virtual ~IGuiHostParameterIterator() = default;
    virtual int32_t First() = 0;
    virtual int32_t Next() = 0;
    virtual int32_t IsDone(bool& done) = 0;
    // Null past the end.
    virtual int32_t getCurrent(IGuiHostParameter*& parameter) = 0;
    // Deletes the iterator.
    virtual int32_t Release() = 0;
};

class IGuiHost
{
public:
    virtual ~IGuiHost() = default;
    virtual int32_t RegisterGui(IPluginGui* client) = 0;
    virtual int32_t UnRegisterGui(IPluginGui* client) = 0;
    // Null when the handle names no parameter.
    virtual int32_t getHostParameter(int32_t handle, IGuiHostParameter*& parameter) = 0;
    // A new iterator; the caller releases it.
    virtual int32_t getParameterIterator(int32_t handle, IGuiHostParameterIterator*& iterator) = 0;
};

} // namespace qx
