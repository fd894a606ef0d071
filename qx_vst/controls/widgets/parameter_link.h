#pragma once
// A control's own tie to fields of its patch parameter. A value plug loaded
// without its value-binding decorator has no variable, so the widgets that
// watch the control would show nothing: while a panel is open these fields
// follow the parameter through the panel's automator, keep the last value
// they showed once the panel (and its automator) is gone, and carry the
// control's own writes to the parameter. GUI thread only.
#include <cstdint>

#include "qx_vst/document/gui/features.h"
#include "qx_vst/document/parameters/gui_patch_automator.h"

namespace qx {

class CControl;
class CVisualOb;

// Told of every change the parameter shows.
class ParameterLinkOwner
{
public:
    virtual ~ParameterLinkOwner() = default;
    virtual void OnParameterChanged() = 0;
};

template <typename T> class ParameterLinkField : public control_std<T, MetaData_none>
{
public:
    explicit ParameterLinkField(ParameterLinkOwner* owner = nullptr) : owner_(owner) {}
    void OnValueChanged() override
    {
        if (this->isAttached())
            last_ = this->getValue();
        if (owner_)
            owner_->OnParameterChanged();
    }
    // The parameter's value, or the last it showed.
    const T& last() const { return last_; }
    // A write of the control's own: kept, sent on while linked, and shown
    // (the variable tells every control but the writer).
    void store(const T& value)
    {
        last_ = value;
        if (this->isAttached())
            this->setValue(value);
        if (owner_)
            owner_->OnParameterChanged();
    }
    void link(GuiPatchAutomator& automator, int32_t handle, int32_t field)
    {
        automator.Link(handle, field, this, false);
    }

private:
    ParameterLinkOwner* owner_;
    T last_{};
};

// The automator of the panel the control is built into and its parameter's
// handle, or null outside a panel.
GuiPatchAutomator* FindParameterLinkAutomator(const CControl& control, CVisualOb* target, int32_t& handle);

} // namespace qx
