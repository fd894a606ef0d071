#pragma once
// GUI-side modules without a DSP part that live in the document: the two
// stepping modules ("Increment", "Increment2") and ui_control2, the control
// base that takes the program-change setting of what it is first wired to.
// They keep their plugs' GUI objects as members and hand them to the plugs'
// value-binding decorators (getPlugFeature). GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/controls/widgets/control_base.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/gui/features.h"

namespace qx {

// The stepping rule of both modules: the value after (increment) or before
// cur in the list, with or without wrap-around at the ends. An empty list
// changes nothing; a range list steps by arithmetic (it may be huge).
int32_t StepEnumValue(const std::wstring& list, int32_t cur, bool increment, bool wrap);

// Base of the document-side GUI modules: forgets its member objects in the
// plugs' decorators before they go, so nothing points at them afterwards.
class CUG_gui : public CUG
{
public:
    CUG_gui() = default;
    explicit CUG_gui(Module_Info* description) : CUG(description) {}

protected:
    // Call first in the destructor of a module that supplied objects.
    void ForgetSuppliedObjects();
};

class ui_incrementor : public CUG_gui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new ui_incrementor(); }

    ui_incrementor();
    explicit ui_incrementor(Module_Info* description);
    ~ui_incrementor() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator) override;
    void OnControlValueChanged(generic_control* control) override;

    control_addin<short, MetaData_enum>& getValueControl() { return value_; }
    variable_addin<bool, MetaData_none>& getWrap() { return wrap_; }

private:
    void step(bool increment);

    control_addin<short, MetaData_enum> value_;
    control_addin<bool, MetaData_none> increment_;
    control_addin<bool, MetaData_none> decrement_;
    // Not a feature of the module: writing it calls nobody (no owner).
    variable_addin<bool, MetaData_none> wrap_{nullptr};
    // Only a turn to false steps; these remember the last state heard.
    bool incrementWas_ = false;
    bool decrementWas_ = false;
};

class ui_incrementor2 : public CUG_gui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new ui_incrementor2(); }

    ui_incrementor2();
    explicit ui_incrementor2(Module_Info* description);
    ~ui_incrementor2() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator) override;
    void OnFeatureChanged(generic_feature* feature) override;

    control_addin<short, MetaData_enum>& getValueControl() { return value_; }
    variable_addin<bool, MetaData_none>& getIncrement() { return increment_; }
    variable_addin<bool, MetaData_none>& getDecrement() { return decrement_; }
    variable_addin<bool, MetaData_none>& getWrap() { return wrap_; }

private:
    void step(bool increment);

    control_addin<short, MetaData_enum> value_;
    variable_addin<bool, MetaData_none> increment_;
    variable_addin<bool, MetaData_none> decrement_;
    variable_addin<bool, MetaData_none> wrap_{nullptr};
    bool incrementWas_ = false;
    bool decrementWas_ = false;
};

class ui_control2 : public CControl
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new ui_control2(); }

    ui_control2() = default;
    explicit ui_control2(Module_Info* description) : CControl(description) {}
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // The first wire of one of its outputs: take the program-change setting
    // of the input it feeds.
    void OnPlugConnected(CPlug4* plug) override;
    bool reservedQueryA() const override { return true; }
    int32_t reservedIntB() const override { return 0; }
};

} // namespace qx
