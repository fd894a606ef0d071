#pragma once
// GUI-side values that objects share by observation: a feature (something a
// control can attach to), a variable (a feature holding a value of T with a
// metadata part Meta) and a control (an observer of one variable that can
// write into it). Setters notify only when the value changes; float and
// double compare exactly, so NaN always counts as a change. GUI thread only.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "qx_vst/engine/description/metadata.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/values/mp_blob.h"

namespace qx {

class generic_control;
class has_features;

// The metadata part as a new variable starts with it.
template <typename Meta> Meta MakeInitialMeta()
{
    if constexpr (std::is_same_v<Meta, MetaData_ranged<float>>)
        return Meta(0.0f, 10.0f);
    else if constexpr (std::is_same_v<Meta, MetaData_ranged<int32_t>>)
        return Meta(0, 10);
    else
        return Meta();
}

template <typename T> bool ValuesDiffer(const T& a, const T& b)
{
    if constexpr (std::is_floating_point_v<T>)
        return !(a == b); // NaN differs from everything, itself included
    else
        return a != b;
}

class generic_feature
{
public:
    generic_feature() = default;
    generic_feature(const generic_feature&) = delete;
    generic_feature& operator=(const generic_feature&) = delete;
    // Every control still attached falls back to its dummy.
    virtual ~generic_feature();
    // Removes every occurrence of the control. Self-deleting variables delete
    // themselves here when no control is left.
    virtual void Detach(generic_control* control);
    virtual void NotifyControls(generic_control* originator) = 0;
    virtual void OnChanged() = 0;

    void Attach(generic_control* control) { controls_.push_back(control); }
    bool hasControls() const { return !controls_.empty(); }
    const std::vector<generic_control*>& getControls() const { return controls_; }

protected:
    std::vector<generic_control*> controls_;
};

class generic_event : public generic_feature
{
public:
    void NotifyControls(generic_control*) override {}
    void OnChanged() override {}
    virtual void reservedEvent() {}
};

class generic_variable : public generic_feature
{
};

class generic_control
{
public:
    generic_control() = default;
    generic_control(const generic_control&) = delete;
    generic_control& operator=(const generic_control&) = delete;
    virtual ~generic_control() = default;
    virtual bool AttachTo(generic_feature* feature)
    {
        feature->Attach(this);
        return true;
    }
    virtual void OnVariableGone() {}
    virtual void reservedControl(int) {}
    virtual void OnValueChanged() {}
    virtual void OnMetaChanged() {}
    virtual generic_feature* getVariable() const { return nullptr; }
    virtual bool isAttached() const { return getVariable() != nullptr; }
    void DetachFromVariable()
    {
        if (generic_feature* v = getVariable())
            v->Detach(this);
    }
};

template <typename T, typename Meta> class variable_base : public generic_variable
{
public:
    virtual void setValue(const T& value, generic_control* originator) = 0;
    virtual void setValueFromOwner(const T& value) = 0;
    virtual void setValueSilently(const T& value) = 0;
    virtual const T& getValue() const = 0;
    virtual Meta& getMetaData() = 0;
    virtual void RefreshControls() = 0;
};

template <typename T, typename Meta> class variable : public variable_base<T, Meta>, public Meta
{
public:
    variable() : Meta(MakeInitialMeta<Meta>()), value_() {}

    void setValue(const T& value, generic_control* originator) override
    {
        if (!ValuesDiffer(value, value_))
            return;
        value_ = value;
        OnChanged();
        NotifyControls(originator);
    }
    void setValueFromOwner(const T& value) override
    {
        if (!ValuesDiffer(value, value_))
            return;
        value_ = value;
        NotifyControls(nullptr);
    }
    void setValueSilently(const T& value) override { value_ = value; }
    const T& getValue() const override { return value_; }
    Meta& getMetaData() override { return *this; }
    void RefreshControls() override
    {
        // A control may detach while it is told; walk a copy.
        const std::vector<generic_control*> list = this->controls_;
        for (generic_control* c : list)
            if (std::find(this->controls_.begin(), this->controls_.end(), c) != this->controls_.end())
            {
                c->OnMetaChanged();
                c->OnValueChanged();
            }
    }
    void NotifyControls(generic_control* originator) override
    {
        const std::vector<generic_control*> list = this->controls_;
        for (generic_control* c : list)
            if (c != originator &&
                std::find(this->controls_.begin(), this->controls_.end(), c) != this->controls_.end())
                c->OnValueChanged();
    }
    void OnChanged() override {}

protected:
    T value_;
};

// Shared by every unattached control of its kind; ignores writes.
template <typename T, typename Meta> class variable_dummy : public variable<T, Meta>
{
public:
    static variable_dummy* instance()
    {
        // Never destroyed: controls may refer to it until the library unloads.
        static variable_dummy* shared = [] {
            auto* made = new variable_dummy();
#if defined(__SANITIZE_ADDRESS__)
            // Kept on purpose: once a packed plug-in is unloaded no pointer
            // to it is left for the leak checker to find.
            __lsan_ignore_object(made);
#endif
            return made;
        }();
        return shared;
    }
    void setValue(const T&, generic_control*) override {}
    void setValueFromOwner(const T&) override {}
};

// Reports every change to its owner.
template <typename T, typename Meta> class variable_addin : public variable<T, Meta>
{
public:
    explicit variable_addin(has_features* owner) : owner_(owner) {}
    void OnChanged() override;
    has_features* getOwner() const { return owner_; }

private:
    has_features* owner_;
};

// A GUI pin's own value while nothing is connected: gone with its last control.
template <typename T, typename Meta> class gui_default_variable : public variable<T, Meta>
{
public:
    void Detach(generic_control* control) override
    {
        variable<T, Meta>::Detach(control);
        if (this->controls_.empty())
            delete this;
    }
};

template <typename T, typename Meta> class control_std : public generic_control
{
public:
    control_std() : variable_(variable_dummy<T, Meta>::instance()) {}
    ~control_std() override { DetachFromVariable(); }

    bool AttachTo(generic_feature* feature) override
    {
        auto* v = dynamic_cast<variable_base<T, Meta>*>(feature);
        // The variable it leaves must forget it (a pin's own default would
        // otherwise keep a dead control and never go).
        if (v != variable_)
            DetachFromVariable();
        if (!v)
        {
            variable_ = variable_dummy<T, Meta>::instance();
            return false;
        }
        const bool again = v == variable_;
        variable_ = v;
        if (!again)
            v->Attach(this);
        OnMetaChanged();
        OnValueChanged();
        return true;
    }
    void OnVariableGone() override { variable_ = variable_dummy<T, Meta>::instance(); }
    generic_feature* getVariable() const override { return variable_; }
    bool isAttached() const override { return variable_ != variable_dummy<T, Meta>::instance(); }

    void setValue(const T& value) { variable_->setValue(value, this); }
    const T& getValue() const { return variable_->getValue(); }
    variable_base<T, Meta>* getTypedVariable() const { return variable_; }

private:
    variable_base<T, Meta>* variable_;
};

// Tells its owner what it hears.
template <typename T, typename Meta> class control_addin : public control_std<T, Meta>
{
public:
    explicit control_addin(has_features* owner) : owner_(owner) {}
    void OnValueChanged() override;
    void OnMetaChanged() override;

private:
    has_features* owner_;
};

// Feature N as an object lists it.
struct FeatureInfo
{
    std::wstring name;
    int32_t datatype = DT_ENUM;
    std::wstring listOrDefault;
    generic_feature* object = nullptr;
    generic_feature* variable = nullptr;
    int32_t intField = 0;
    int32_t flags = 0;
};

class has_features
{
public:
    virtual ~has_features() = default;
    virtual bool getFeatureInfo(int32_t /*index*/, FeatureInfo& /*info*/) { return false; }
    virtual void OnControlValueChanged(generic_control* /*control*/) {}
    virtual void OnControlMetaChanged(generic_control* /*control*/) {}
    virtual void OnFeatureChanged(generic_feature* /*feature*/) {}
    virtual int32_t reservedFeatureA(int32_t) { return 0; }
    virtual int32_t reservedFeatureB(int32_t) { return 0; }
};

// The feature of that name (variable field first, else object field), or null.
generic_feature* findByEnumeratedName(has_features* object, const std::wstring& name);

template <typename T, typename Meta> void variable_addin<T, Meta>::OnChanged()
{
    if (owner_)
        owner_->OnFeatureChanged(this);
}
template <typename T, typename Meta> void control_addin<T, Meta>::OnValueChanged()
{
    if (owner_)
        owner_->OnControlValueChanged(this);
}
template <typename T, typename Meta> void control_addin<T, Meta>::OnMetaChanged()
{
    if (owner_)
        owner_->OnControlMetaChanged(this);
}

} // namespace qx
