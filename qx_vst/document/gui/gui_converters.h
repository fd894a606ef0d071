#pragma once
// Adapters between panel pins and module plugs' GUI values when the panel is
// wired to a module that has no visual on it. A converter is a plain value a
// panel input pin attaches to, mirroring a module output's value; a splitter
// is the value a module input's control attaches to, fed and kept in step by
// any number of panel output pins. Both copy values, never change them; an
// enum plug holds 16 bits while pins hold int (low 16 bits in, sign-extended
// out). Owned by nobody: each goes with the last control attached to it.
// GUI thread only.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/document/gui/features.h"

namespace qx {

class in_gui_converter_base
{
public:
    virtual ~in_gui_converter_base() = default;
    // The control on the module-side value.
    virtual generic_control* getControl() = 0;
    // The converter's own value, which panel input pins attach to.
    virtual generic_feature* getFeature() = 0;
};

class in_gui_splitter_base
{
public:
    virtual ~in_gui_splitter_base() = default;
    // A new source control attached to the feature (a panel output pin). A
    // feature of another kind is not kept; false then.
    virtual bool AddSource(generic_feature* feature) = 0;
    virtual size_t getSourceCount() const = 0;
    // The splitter's own value, which the module input's control attaches to.
    virtual generic_feature* getFeature() = 0;
};

// T: the pins' value type; U and Meta: the module plug's value.
template <typename T, typename U, typename Meta>
class in_gui_converter : public has_features,
                         public variable_addin<T, MetaData_none>,
                         public in_gui_converter_base
{
public:
    using Value = variable_addin<T, MetaData_none>;

    in_gui_converter() : Value(this), control_(this) {}
    ~in_gui_converter() override = default;

    generic_control* getControl() override { return &control_; }
    generic_feature* getFeature() override { return this; }

    void Detach(generic_control* control) override
    {
        Value::Detach(control);
        if (this->controls_.empty())
            delete this;
    }

    // The module-side value changed: show it to the pins.
    void OnControlValueChanged(generic_control* control) override
    {
        if (control == &control_)
            this->setValue(static_cast<T>(control_.getValue()), &control_);
    }
    // A pin wrote into the converter: on to the module-side value.
    void OnFeatureChanged(generic_feature* feature) override
    {
        if (feature == static_cast<generic_feature*>(this))
            control_.setValue(static_cast<U>(this->getValue()));
    }

private:
    control_addin<U, Meta> control_;
};

// T and Meta: the module plug's value; S: the pins' value type.
template <typename T, typename Meta, typename S>
class in_gui_splitter : public has_features, public variable_addin<T, Meta>, public in_gui_splitter_base
{
public:
    using Value = variable_addin<T, Meta>;

    in_gui_splitter() : Value(this) {}
    // Sources go from the last to the first, each leaving its pin.
    ~in_gui_splitter() override
    {
        while (!sources_.empty())
        {
            Source* s = sources_.back();
            sources_.pop_back();
            delete s;
        }
    }

    bool AddSource(generic_feature* feature) override
    {
        if (!feature)
            return false;
        auto* s = new Source(this);
        sources_.push_back(s);
        if (s->AttachTo(feature))
            return true;
        drop(s);
        return false;
    }
    size_t getSourceCount() const override { return sources_.size(); }
    generic_feature* getFeature() override { return this; }

    void Detach(generic_control* control) override
    {
        Value::Detach(control);
        if (this->controls_.empty())
            delete this;
    }

    // A pin changed: it becomes the splitter's value.
    void OnControlValueChanged(generic_control* control) override
    {
        for (Source* s : sources_)
            if (s == control)
            {
                this->setValue(static_cast<T>(s->getValue()), s);
                return;
            }
    }
    // The value changed: every pin takes it (the sender sees no change).
    void OnFeatureChanged(generic_feature* feature) override
    {
        if (feature != static_cast<generic_feature*>(this))
            return;
        const std::vector<Source*> list = sources_;
        for (Source* s : list)
            if (std::find(sources_.begin(), sources_.end(), s) != sources_.end())
                s->setValue(static_cast<S>(this->getValue()));
    }

private:
    // A source whose pin goes leaves the list: only live pins stay, so a
    // panel built again does not make the list grow.
    class Source : public control_addin<S, MetaData_none>
    {
    public:
        explicit Source(in_gui_splitter* owner) : control_addin<S, MetaData_none>(owner), owner_(owner) {}
        void OnVariableGone() override
        {
            control_addin<S, MetaData_none>::OnVariableGone();
            owner_->drop(this);
        }

    private:
        in_gui_splitter* owner_;
    };

    void drop(Source* s)
    {
        auto it = std::find(sources_.begin(), sources_.end(), s);
        if (it == sources_.end())
            return;
        sources_.erase(it);
        delete s;
    }

    std::vector<Source*> sources_;
};

using in_gui_converter_enum = in_gui_converter<int32_t, short, MetaData_enum>;
using in_gui_converter_text = in_gui_converter<std::wstring, std::wstring, MetaData_filename>;
using in_gui_converter_bool = in_gui_converter<bool, bool, MetaData_none>;
using in_gui_converter_float = in_gui_converter<float, float, MetaData_ranged<float>>;
using in_gui_converter_int = in_gui_converter<int32_t, int32_t, MetaData_none>;

using in_gui_splitter_enum = in_gui_splitter<short, MetaData_enum, int32_t>;
using in_gui_splitter_text = in_gui_splitter<std::wstring, MetaData_filename, std::wstring>;
using in_gui_splitter_bool = in_gui_splitter<bool, MetaData_none, bool>;
using in_gui_splitter_float = in_gui_splitter<float, MetaData_ranged<float>, float>;
using in_gui_splitter_int = in_gui_splitter<int32_t, MetaData_none, int32_t>;

// For a module plug's datatype (DT_ENUM, DT_TEXT, DT_BOOL, DT_FLOAT, DT_INT);
// null for the others.
in_gui_converter_base* CreateGuiConverter(int32_t datatype);
in_gui_splitter_base* CreateGuiSplitter(int32_t datatype);

} // namespace qx
