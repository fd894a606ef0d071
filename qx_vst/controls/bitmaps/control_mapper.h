#pragma once
// Control mappers: what stands between a bitmap control's picture (a value
// between 0 and 1) and a list-valued panel parameter. A continuous mapper
// passes positions through; a step mapper moves to the next or previous list
// entry on a press; an item mapper lights while the parameter holds its item
// and selects it on a press. GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/document/gui/generic_parameter.h"
#include "qx_vst/panel/frames/param_watcher.h"

namespace qx {

// What a mapper drives: the picture of a bitmap control (CMyBmpCtrl).
class IMappedPicture
{
public:
    virtual ~IMappedPicture() = default;
    // Shows x (0..1) without telling the mapper back.
    virtual void setMappedValue(float x) = 0;
};

class control_mapper
{
public:
    virtual ~control_mapper() = default;
    // The picture was set to x (a drag, a press with x > 0, a release with 0).
    virtual void setValue(float x) = 0;
    // What the picture should show.
    virtual float getValue() = 0;
    virtual void OnContextCommand(int32_t, int32_t, int32_t, int32_t) {}
    virtual std::wstring getHint() { return {}; }
};

class control_mapper_bmc : public control_mapper
{
public:
    void setValue(float) override {}
    float getValue() override { return 0.0f; }
};

class control_mapper_bmc_enum : public control_mapper_bmc, public ParamWatcher
{
public:
    enum Mode : int32_t
    {
        kPrevious = -1,
        kNext = 1,
        kContinuous = 3,
    };

    // Attaches to the parameter at once (which calls OnValueChanged).
    control_mapper_bmc_enum(generic_parameter* parameter, int32_t mode, const std::wstring& itemText);

    // --- control_mapper ---
    void setValue(float x) override;
    float getValue() override;
    std::wstring getHint() override;

    // --- ParamWatcher ---
    void OnValueChanged() override { OnParamChanged(); }

    void OnParamChanged();
    // Set when the bitmap control is made with this mapper; not owned.
    void setPicture(IMappedPicture* picture) { picture_ = picture; }
    IMappedPicture* getPicture() const { return picture_; }
    // The watched parameter, or null once it went away.
    generic_parameter* getParameter() const { return generic_parameter::fromNotifier(getWatched()); }
    int32_t getMode() const { return mode_; }
    const std::wstring& getItemText() const { return itemText_; }

private:
    IMappedPicture* picture_ = nullptr;
    int32_t mode_;
    std::wstring itemText_;
    float pending_ = -1.0f;
};

} // namespace qx
