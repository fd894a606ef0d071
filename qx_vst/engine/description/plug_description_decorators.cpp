/*
 * Stores a plug's own name or default text, then tells the plug. Both default setters share one
 * routine, which ignores unchanged text; they differ only in the owner flag.
 */
#include "qx_vst/engine/description/plug_description_decorators.h"

#include "qx_vst/engine/description/plug_description_iplug.h"

namespace qx {

void Plug_decorator_namable::setName(IPlug* plug, const std::wstring& name)
{
    name_ = name;
    plug->OnNameChanged(name_);
}

void Plug_decorator_default::setDefault(IPlug* plug, const std::wstring& text) { change(plug, text, true); }

void Plug_decorator_default::setDefaultQuiet(IPlug* plug, const std::wstring& text)
{
    change(plug, text, false);
}

void Plug_decorator_default::change(IPlug* plug, const std::wstring& text, bool notifyOwner)
{
    if (text == default_)
        return;
    default_ = text;
    // Must precede the removal, after which this object no longer exists.
    plug->OnDefaultChanged(notifyOwner);
    if (getDecorated() && default_ == getDecorated()->getDefault(plug))
        plug->RemoveDecorator(this); // deletes this
}

} // namespace qx
