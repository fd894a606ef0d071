#pragma once
// The decorators a plug gets when one instance's name, default or pin id
// differs from its shared description. Owned by the plug's chain.
#include <string>

#include "qx_vst/engine/description/plug_description_decorator.h"

namespace qx {

// A name of this plug's own. Stays even when the name returns to the shared one.
class Plug_decorator_namable : public PlugDescriptionDecorator
{
public:
    explicit Plug_decorator_namable(const std::wstring& name) : name_(name) {}
    std::wstring getName(IPlug*) const override { return name_; }
    void setName(IPlug* plug, const std::wstring& name) override;
    int32_t getPriority() const override { return 20; }

private:
    std::wstring name_;
};

// A default of this plug's own. Removes itself once the default equals the
// one its inner description gives.
class Plug_decorator_default : public PlugDescriptionDecorator
{
public:
    explicit Plug_decorator_default(const std::wstring& text) : default_(text) {}
    std::wstring getDefault(IPlug*) const override { return default_; }
    // May delete this decorator; nothing may touch it after the call.
    void setDefault(IPlug* plug, const std::wstring& text) override;
    void setDefaultQuiet(IPlug* plug, const std::wstring& text) override;
    int32_t getPriority() const override { return 40; }

private:
    void change(IPlug* plug, const std::wstring& text, bool notifyOwner);
    std::wstring default_;
};

// A pin id of this plug's own (spare copies of auto-duplicating pins).
class Plug_decorator_autoduplicate : public PlugDescriptionDecorator
{
public:
    explicit Plug_decorator_autoduplicate(int32_t pinId) : pinId_(pinId) {}
    int32_t getPinId(IPlug*) const override { return pinId_; }
    void setPinId(IPlug*, int32_t id) override { pinId_ = id; }
    int32_t getPriority() const override { return 50; }

private:
    int32_t pinId_;
};

} // namespace qx
