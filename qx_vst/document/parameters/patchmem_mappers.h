#pragma once
// Mappers between a patch-memory plug of an older-interface module (its
// value lives in the plug's own variable) and the patch parameter that keeps
// it per program: a control on the plug's variable on one side, GUI pins the
// container's GuiPatchAutomator binds to the parameter's fields on the other.
// A change on one side is written to the other with the receiving side's own
// control as the originator, so nothing comes back; metadata (enum list, file
// extension, range) follows from the plug to the parameter. Enum plugs hold
// 16 bits: the low 16 bits of pin 0 go in, the plug's value comes out
// sign-extended. A mapper deletes itself when pin 0 is disconnected; nobody
// keeps a pointer to it. GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/document/gui/features.h"
#include "qx_vst/document/gui/gui_pins.h"

namespace qx {

class GuiPatchAutomator;

class patchmem_mapper_base : public HasGuiPins, public has_features
{
public:
    // Attaches the control to the plug's variable, then binds pin 0 to the
    // parameter's field `field` and, for field 0, the metadata pins to their
    // fields (enum list 7, file extension 8, range minimum 5 and maximum 6).
    virtual void Bind(generic_feature* plugVariable, GuiPatchAutomator& automator, int32_t handle,
                      int32_t field) = 0;
    virtual generic_control* getPlugControl() = 0;
};

// The mapper for a plug's datatype (DT_ENUM, DT_TEXT, DT_BOOL, DT_FLOAT, DT_INT);
// null for the others.
patchmem_mapper_base* CreatePatchMemMapper(int32_t datatype);

template <typename Control, typename Pin0, typename Pin1>
class control_mapper_sdk2_patchmem : public patchmem_mapper_base
{
public:
    using Self = control_mapper_sdk2_patchmem;

    control_mapper_sdk2_patchmem() : control_(this)
    {
        AddPin(0, &pin0_, false);
        AddPin(1, &pin1_, false);
        pin0_.AddDelegate(new GuiPinUpdateDelegate_A<Self>(this, &Self::ParameterToPlug));
        pin0_.AddDelegate(new GuiPinDisconnectDelegate<Self>(this, &Self::OnPin0Disconnected));
    }
    ~control_mapper_sdk2_patchmem() override
    {
        control_.DetachFromVariable();
        pin1_.DetachFromVariable();
    }

    void Bind(generic_feature* plugVariable, GuiPatchAutomator& automator, int32_t handle,
              int32_t field) override;
    generic_control* getPlugControl() override { return &control_; }

    // The plug's variable changed: on to pin 0 (its delegate does not fire).
    void OnControlValueChanged(generic_control* control) override
    {
        if (control == &control_)
            pin0_.getTypedVariable()->setValue(toPin(control_.getValue()), &pin0_);
    }
    void OnControlMetaChanged(generic_control* control) override
    {
        if (control == &control_)
            pin1_.getTypedVariable()->setValue(metaOf(control_), &pin1_);
    }

    Control& control() { return control_; }
    Pin0& pin0() { return pin0_; }
    Pin1& pin1() { return pin1_; }

private:
    using PlugValue = std::decay_t<decltype(std::declval<Control&>().getValue())>;
    using PinValue = std::decay_t<decltype(std::declval<Pin0&>().getValue())>;
    using MetaValue = std::decay_t<decltype(std::declval<Pin1&>().getValue())>;

    static PlugValue toPlug(const PinValue& v)
    {
        if constexpr (std::is_same_v<PlugValue, short>)
            return (short)(uint16_t)(uint32_t)v;
        else
            return v;
    }
    static PinValue toPin(const PlugValue& v) { return (PinValue)v; }
    static MetaValue metaOf(Control& c)
    {
        auto& meta = c.getTypedVariable()->getMetaData();
        if constexpr (std::is_same_v<PlugValue, short>)
            return meta.getEnumList();
        else if constexpr (std::is_same_v<MetaValue, std::wstring>)
            return meta.getText();
        else
            return MetaValue{};
    }

    // Pin 0 changed (the parameter's field): into the plug, the control not told.
    void ParameterToPlug() { control_.getTypedVariable()->setValue(toPlug(pin0_.getValue()), &control_); }
    bool OnPin0Disconnected()
    {
        delete this;
        return true;
    }

    Pin0 pin0_;
    Pin1 pin1_;
    Control control_;
};

class control_mapper_sdk2_patchmem_float : public patchmem_mapper_base
{
public:
    control_mapper_sdk2_patchmem_float();
    ~control_mapper_sdk2_patchmem_float() override;

    void Bind(generic_feature* plugVariable, GuiPatchAutomator& automator, int32_t handle,
              int32_t field) override;
    generic_control* getPlugControl() override { return &control_; }
    void OnControlValueChanged(generic_control* control) override;
    void OnControlMetaChanged(generic_control* control) override;

    control_addin<float, MetaData_ranged<float>>& control() { return control_; }
    GuiPinIn<float>& pin0() { return pin0_; }
    GuiPinIn<float>& minimum() { return pin1_; }
    GuiPinIn<float>& maximum() { return pin2_; }

private:
    void ParameterToPlug();
    void RangeToPlug();
    bool OnPin0Disconnected();

    GuiPinIn<float> pin0_, pin1_, pin2_;
    control_addin<float, MetaData_ranged<float>> control_;
};

using patchmem_mapper_enum =
    control_mapper_sdk2_patchmem<control_addin<short, MetaData_enum>, GuiPinIn<int32_t>, GuiPinIn<std::wstring>>;
using patchmem_mapper_text = control_mapper_sdk2_patchmem<control_addin<std::wstring, MetaData_filename>,
                                                          GuiPinIn<std::wstring>, GuiPinIn<std::wstring>>;
using patchmem_mapper_bool =
    control_mapper_sdk2_patchmem<control_addin<bool, MetaData_none>, GuiPinIn<bool>, GuiPinIn<int32_t>>;
using patchmem_mapper_int =
    control_mapper_sdk2_patchmem<control_addin<int32_t, MetaData_none>, GuiPinIn<int32_t>, GuiPinIn<int32_t>>;

} // namespace qx
