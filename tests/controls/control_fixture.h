/*
 * TestControlInfo registers a module description when its id is not yet known and returns the
 * Module_Info a TestControl is built from. The control keeps its number in one plug: setValueReal
 * and getValueReal convert between the caller's double and that plug's float, and value() exposes
 * the variable for tests to link to. NoticeCounter and CountingControl sit at the receiving end,
 * one on a notifier and one on a variable.
 */
#pragma once
// A control module of the tests: a float value in GUI plug 0 and the
// property plugs, registered once under its own id.
#include <cmath>
#include <memory>

#include "qx_vst/controls/widgets/control_base.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/graph/notifier.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/registry/module_registry.h"

namespace qx::test {

// The numbers are row indexes into pins below, so both must keep the same order.
enum : int32_t
{
    kPinValue = 0,
    kPinAppearance,
    kPinHint,
    kPinShowTitle,
    kPinIgnore,
    kPinChoice,
};

inline Module_Info* TestControlInfo(bool withProperties = true)
{
    static const InternalPin pins[] = {
        {L"Value", DR_OUT, DT_FLOAT, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"Appearance", DR_IN, DT_ENUM, L"0", L"A,B", 0, nullptr},
        {L"Hint", DR_IN, DT_TEXT, L"tip", nullptr, 0, nullptr},
        {L"Show Title On Panel", DR_IN, DT_BOOL, L"0", nullptr, 0, nullptr},
        {L"Ignore Program Change", DR_IN, DT_BOOL, L"0", nullptr, 0, nullptr},
        {L"Choice", DR_IN, DT_ENUM, L"0", L"x,y", 0, nullptr},
    };
    static const ModuleDescription full{"QX Test Control", -1, 0, nullptr, nullptr, 0x180, pins, 6};
    // Shares the pin table but stops after one row, so the control has a value and no property
    // plugs at all.
    static const ModuleDescription bare{"QX Test Control Bare", -1, 0, nullptr, nullptr, 0x180, pins, 1};
    const ModuleDescription& d = withProperties ? full : bare;
    ModuleRegistry& r = ModuleRegistry::instance();
    // Repeated calls in one test program find the id and skip the registration.
    if (!r.getModuleInfo(AnsiToWString(d.id)))
        r.RegisterStaticModule(&d);
    return r.getModuleInfo(AnsiToWString(d.id));
}

// A slider-like control: datatype 3, the value in plug 0 as a float.
class TestControl : public CControl
{
public:
    explicit TestControl(Module_Info* info) : CControl(info)
    {
        setValuePlugId(kPinValue);
        Activate(false);
    }
    void setValueReal(int32_t, double v) override { writeValue<float, MetaData_ranged<float>>((float)v); }
    double getValueReal(int32_t) const override
    {
        // Without a value variable the control reads as 0 instead of dereferencing null.
        auto* v = getValueVariable<float, MetaData_ranged<float>>();
        return v ? v->getValue() : 0.0;
    }
    variable_base<float, MetaData_ranged<float>>* value()
    {
        return getValueVariable<float, MetaData_ranged<float>>();
    }
};

// Counts what one notifier sends.
struct NoticeCounter : Notifiable
{
    int value = 0, rebuild = 0, rect = 0, goingAway = 0;
    void* lastData = nullptr;
    void OnNotify(Notifier*, int code, void* data) override
    {
        // Stored for any code, including those not counted below, so check it right after the
        // notice of interest.
        lastData = data;
        if (code == NOTIFY_VALUE_CHANGED)
            ++value;
        else if (code == NOTIFY_CHILD_CHANGED)
            ++rebuild;
        else if (code == NOTIFY_RECT)
            ++rect;
        else if (code == NOTIFY_GOING_AWAY)
            ++goingAway;
    }
};

// A control object that counts the changes it hears.
template <typename T, typename Meta> struct CountingControl : control_std<T, Meta>
{
    int heard = 0;
    void OnValueChanged() override { ++heard; }
};

} // namespace qx::test
