/*
 * Steps an enum value through its list of choices when a trigger goes from true to false, with or
 * without wrapping at the ends. Both incrementor types share StepEnumValue but receive their
 * triggers differently: one as controls through OnControlValueChanged, the other as values through
 * OnFeatureChanged. getPlugFeature lends members to the plugs, so each destructor makes the plugs
 * forget them first. ui_control2 instead acts when a wire is connected, and may then turn on its
 * own setting for ignoring program changes.
 */
#include "qx_vst/controls/gui_modules/gui_modules.h"

#include "qx_vst/document/objects/line2.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/objects/plug_decorators.h"
#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass ui_incrementor::kArchiveClass("ui_incrementor", 1, &ui_incrementor::CreateObject);
const ArchiveClass ui_incrementor2::kArchiveClass("ui_incrementor2", 1, &ui_incrementor2::CreateObject);
const ArchiveClass ui_control2::kArchiveClass("ui_control2", 1, &ui_control2::CreateObject);

namespace {
enum : int32_t
{
    PIN_VALUE = 0,
    PIN_INCREMENT = 1,
    PIN_DECREMENT = 2,
    PIN_WRAP = 3,
};

template <typename T> CDocOb* makeModule(Module_Info* description) { return new T(description); }

// The registry's records of these types carry placeholders; the real
// factories live here.
const bool installed = [] {
    ModuleRegistry& registry = ModuleRegistry::instance();
    registry.getOrCreateModuleInfo(L"Increment")->installDocFactory(&makeModule<ui_incrementor>);
    registry.getOrCreateModuleInfo(L"Increment2")->installDocFactory(&makeModule<ui_incrementor2>);
    return true;
}();
} // namespace

int32_t StepEnumValue(const std::wstring& list, int32_t cur, bool increment, bool wrap)
{
    EnumListIterator it(list);
    it.First();
    // An empty list leaves the value as it is.
    if (it.isDone())
        return cur;
    int64_t first = 0, last = 0, prev = 0, next = 0;
    if (it.isRange())
    {
        const int64_t lo = it.lowerBound(), hi = it.upperBound(), x = cur;
        first = lo;
        last = hi;
        if (x >= lo && x <= hi)
        {
            prev = x == lo ? lo : x - 1;
            next = x == hi ? x : x + 1;
        }
        else
        {
            // A value outside the range enters it at one end: stepping up gives lo, stepping down
            // gives hi.
            prev = hi;
            next = lo;
        }
    }
    else
    {
        first = it.value();
        bool found = false;
        bool pendingNext = false;
        int64_t before = first;
        prev = last;
        // One pass finds both neighbours. In 1, 5, 9 with cur 5, the match sets prev to 1 and the
        // following item sets next to 9. With repeats, as in 1, 5, 5, 9, prev stays the item
        // before the first 5 and next the one after the last, so a step does not stick on the
        // duplicate.
        for (; !it.isDone(); it.Next())
        {
            const int64_t v = it.value();
            if (pendingNext)
            {
                next = v;
                pendingNext = false;
            }
            if (v == cur)
            {
                if (!found)
                    prev = it.index() == 0 ? first : before;
                found = true;
                // The item after the last equal one; cur itself when none follows.
                next = cur;
                pendingNext = true;
            }
            before = v;
            last = v;
        }
        // In 1, 5, 9 with cur 7 nothing matches, so up goes to 1 and down to 9.
        if (!found)
        {
            prev = last;
            next = first;
        }
    }
    int64_t result = 0;
    // Without wrap the ends hold, since next or prev is then cur itself: in a range of 0 to 3 at
    // 3, up gives 3, or 0 with wrap.
    if (increment)
        result = (cur == last && wrap) ? first : next;
    else
        result = (cur == first) ? (wrap ? last : prev) : prev;
    return (int32_t)result;
}

void CUG_gui::ForgetSuppliedObjects()
{
    // The members go before the plugs (the CUG part is destroyed last).
    for (CPlug4* plug : plugs_)
        if (Plug_decorator_sdk2* d = FindSdk2Decorator(plug))
            d->forgetSupplied();
}

// --- "Increment" ---

ui_incrementor::ui_incrementor() : value_(this), increment_(this), decrement_(this) {}

ui_incrementor::ui_incrementor(Module_Info* description)
    : CUG_gui(description), value_(this), increment_(this), decrement_(this)
{
}

// This has to run in the body: the members are destroyed right after it, while the plugs in the
// base part still exist.
ui_incrementor::~ui_incrementor() { ForgetSuppliedObjects(); }

void ui_incrementor::getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator)
{
    switch (pinId)
    {
    case PIN_VALUE: decorator->supplyControl(&value_); break;
    case PIN_INCREMENT: decorator->supplyControl(&increment_); break;
    case PIN_DECREMENT: decorator->supplyControl(&decrement_); break;
    // Neither handler acts on this pin, so changing it steps nothing; step reads it when it runs.
    case PIN_WRAP: decorator->supplyValue(&wrap_); break;
    default: break;
    }
}

void ui_incrementor::OnControlValueChanged(generic_control* control)
{
    if (control == &increment_)
    {
        const bool now = increment_.getValue();
        const bool was = incrementWas_;
        // Stored before step runs, so a call back into this method caused by the new value
        // compares with the current state and does not step twice.
        incrementWas_ = now;
        if (was && !now)
            step(true);
    }
    else if (control == &decrement_)
    {
        const bool now = decrement_.getValue();
        const bool was = decrementWas_;
        decrementWas_ = now;
        if (was && !now)
            step(false);
    }
}

void ui_incrementor::step(bool increment)
{
    // The list is read from the value's metadata at each step, so no copy of it can go stale
    // between steps.
    const std::wstring list = value_.getTypedVariable()->getMetaData().getText();
    const int32_t cur = value_.getValue();
    const int32_t next = StepEnumValue(list, cur, increment, wrap_.getValue());
    value_.setValue((short)next);
}

// --- "Increment2" ---

ui_incrementor2::ui_incrementor2() : value_(this), increment_(this), decrement_(this) {}

ui_incrementor2::ui_incrementor2(Module_Info* description)
    : CUG_gui(description), value_(this), increment_(this), decrement_(this)
{
}

ui_incrementor2::~ui_incrementor2() { ForgetSuppliedObjects(); }

void ui_incrementor2::getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator)
{
    switch (pinId)
    {
    case PIN_VALUE: decorator->supplyControl(&value_); break;
    case PIN_INCREMENT: decorator->supplyValue(&increment_); break;
    case PIN_DECREMENT: decorator->supplyValue(&decrement_); break;
    case PIN_WRAP: decorator->supplyValue(&wrap_); break;
    default: break;
    }
}

void ui_incrementor2::OnFeatureChanged(generic_feature* feature)
{
    if (feature == &increment_)
    {
        const bool now = increment_.getValue();
        const bool was = incrementWas_;
        incrementWas_ = now;
        if (was && !now)
            step(true);
    }
    else if (feature == &decrement_)
    {
        const bool now = decrement_.getValue();
        const bool was = decrementWas_;
        decrementWas_ = now;
        if (was && !now)
            step(false);
    }
    CUG_gui::OnFeatureChanged(feature);
}

void ui_incrementor2::step(bool increment)
{
    const std::wstring list = value_.getTypedVariable()->getMetaData().getText();
    const int32_t cur = value_.getValue();
    value_.setValue((short)StepEnumValue(list, cur, increment, wrap_.getValue()));
}

// --- ui_control2 ---

void ui_control2::OnPlugConnected(CPlug4* plug)
{
    if (!plug || plug->getWires().empty())
        return;
    CLine2* wire = plug->getWires().back();
    CPlug4* from = wire->getFrom();
    CPlug4* to = wire->getTo();
    // Goes on only for the first wire leaving one of this object's own plugs, when it is not MIDI
    // and has a far end; a second wire changes nothing.
    if (from != plug || from->getOwner() != this || from->getWireCount() != 1 ||
        from->getDatatype() == DT_MIDI || !to)
        return;
    CPlug4* r = to->findInDirection(0);
    if (!r || r == from)
        return;
    Refresh();
    // When the description of the plug found reports that it ignores patch changes, this control
    // takes on the same setting; if it has no such property, nothing is written.
    if (r->getDescription()->isIgnorePatchChange(r))
        if (CPlug4* setting = findPlugByName(kPropIgnoreProgramChange))
            setting->setValueText(L"1");
}

} // namespace qx
