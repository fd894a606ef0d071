/*
 * Creates the mapper for a datatype and connects it between a plug's variable and a parameter's
 * fields. Bind attaches the control to the plug first and then hands the pins to the automator;
 * from then on pin updates flow into the plug, and control changes flow out to the pins. The
 * template covers types with at most one metadata pin, while the float mapper is written out
 * because its range needs two. Once pin 0 is connected, its disconnection ends the mapper's life.
 */
#include "qx_vst/document/parameters/patchmem_mappers.h"

#include "qx_vst/document/parameters/gui_patch_automator.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/values/engine_types.h"

namespace qx {

template <typename Control, typename Pin0, typename Pin1>
void control_mapper_sdk2_patchmem<Control, Pin0, Pin1>::Bind(generic_feature* plugVariable,
                                                             GuiPatchAutomator& automator, int32_t handle,
                                                             int32_t field)
{
    // Without a plug variable the control stays unattached, but the pins are still connected.
    if (plugVariable)
        control_.AttachTo(plugVariable);
    automator.ConnectPin(handle, field, &pin0_, false);
    if (field != PF_VALUE)
        return;
    // The plug's value type selects the metadata field. For bool and int plugs pin 1 stays
    // unconnected.
    if constexpr (std::is_same_v<PlugValue, short>)
        automator.ConnectPin(handle, PF_ENUM_LIST, &pin1_, false);
    else if constexpr (std::is_same_v<PlugValue, std::wstring>)
        automator.ConnectPin(handle, PF_FILE_EXTENSION, &pin1_, false);
}

template class control_mapper_sdk2_patchmem<control_addin<short, MetaData_enum>, GuiPinIn<int32_t>,
                                            GuiPinIn<std::wstring>>;
template class control_mapper_sdk2_patchmem<control_addin<std::wstring, MetaData_filename>,
                                            GuiPinIn<std::wstring>, GuiPinIn<std::wstring>>;
template class control_mapper_sdk2_patchmem<control_addin<bool, MetaData_none>, GuiPinIn<bool>,
                                            GuiPinIn<int32_t>>;
template class control_mapper_sdk2_patchmem<control_addin<int32_t, MetaData_none>, GuiPinIn<int32_t>,
                                            GuiPinIn<int32_t>>;

// --- float ---

control_mapper_sdk2_patchmem_float::control_mapper_sdk2_patchmem_float() : control_(this)
{
    using Self = control_mapper_sdk2_patchmem_float;
    AddPin(0, &pin0_, false);
    AddPin(1, &pin1_, false);
    AddPin(2, &pin2_, false);
    pin0_.AddDelegate(new GuiPinUpdateDelegate_A<Self>(this, &Self::ParameterToPlug));
    // Both range pins share one handler, which reads the two together, so it does not matter which
    // end changed.
    pin1_.AddDelegate(new GuiPinUpdateDelegate_A<Self>(this, &Self::RangeToPlug));
    pin2_.AddDelegate(new GuiPinUpdateDelegate_A<Self>(this, &Self::RangeToPlug));
    // Only pin 0 has this delegate: losing a range pin leaves the mapper alive.
    pin0_.AddDelegate(new GuiPinDisconnectDelegate<Self>(this, &Self::OnPin0Disconnected));
}

control_mapper_sdk2_patchmem_float::~control_mapper_sdk2_patchmem_float()
{
    // Pin 0 is not detached here, because OnPin0Disconnected, which deletes the object, already
    // runs from that pin's disconnection.
    control_.DetachFromVariable();
    pin1_.DetachFromVariable();
    pin2_.DetachFromVariable();
}

void control_mapper_sdk2_patchmem_float::Bind(generic_feature* plugVariable, GuiPatchAutomator& automator,
                                              int32_t handle, int32_t field)
{
    if (plugVariable)
        control_.AttachTo(plugVariable);
    // Pin 0 goes to the value whatever field was passed; here the field only decides whether the
    // range pins are connected too.
    automator.ConnectPin(handle, PF_VALUE, &pin0_, false);
    if (field != PF_VALUE)
        return;
    automator.ConnectPin(handle, PF_RANGE_MINIMUM, &pin1_, false);
    automator.ConnectPin(handle, PF_RANGE_MAXIMUM, &pin2_, false);
}

void control_mapper_sdk2_patchmem_float::ParameterToPlug()
{
    control_.getTypedVariable()->setValue(pin0_.getValue(), &control_);
}

void control_mapper_sdk2_patchmem_float::RangeToPlug()
{
    // Both ends at every call; nobody is told.
    MetaData_ranged<float>& range = control_.getTypedVariable()->getMetaData();
    range.minimum = pin1_.getValue();
    range.maximum = pin2_.getValue();
}

bool control_mapper_sdk2_patchmem_float::OnPin0Disconnected()
{
    // No member may be touched after this; returning a constant needs none.
    delete this;
    return true;
}

void control_mapper_sdk2_patchmem_float::OnControlValueChanged(generic_control* control)
{
    if (control == &control_)
        pin0_.getTypedVariable()->setValue(control_.getValue(), &pin0_);
}

void control_mapper_sdk2_patchmem_float::OnControlMetaChanged(generic_control* control)
{
    if (control != &control_)
        return;
    const MetaData_ranged<float>& range = control_.getTypedVariable()->getMetaData();
    // Both ends are copied before either pin is written. RangeToPlug stores both pins into this
    // same range, so if it ran after the first write, the old maximum from pin 2 would replace the
    // new one, and reading through the reference would then pass the old value on.
    const float lo = range.getMinimum(), hi = range.getMaximum();
    pin1_.getTypedVariable()->setValue(lo, &pin1_);
    pin2_.getTypedVariable()->setValue(hi, &pin2_);
}

// Returns an object that frees itself when pin 0 is disconnected, so a caller must not delete it
// after binding. Blobs have no mapper and give null, as does any unknown datatype.
patchmem_mapper_base* CreatePatchMemMapper(int32_t datatype)
{
    switch (datatype)
    {
    case DT_ENUM: return new patchmem_mapper_enum();
    case DT_TEXT: return new patchmem_mapper_text();
    case DT_BOOL: return new patchmem_mapper_bool();
    case DT_FLOAT: return new control_mapper_sdk2_patchmem_float();
    case DT_INT: return new patchmem_mapper_int();
    default: return nullptr;
    }
}

} // namespace qx
