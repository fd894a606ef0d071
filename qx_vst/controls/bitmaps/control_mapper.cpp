/*
 * Carries positions and presses from a bitmap control's picture to a list parameter, and the
 * parameter's changes back to the picture. setValue is the way in and OnParamChanged the way back;
 * the second can run inside the first, and pending_ covers that case for continuous mappers. The
 * mode and the item text together decide whether a press steps through the list or selects one
 * fixed entry.
 */
#include "qx_vst/controls/bitmaps/control_mapper.h"

#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/engine/text/value_text.h"

namespace qx {

namespace {
// The value a step mapper moves to from v; v itself when the list has no
// entry at all (nothing to step to).
int32_t StepValue(const std::wstring& list, int32_t v, bool forward)
{
    EnumListIterator it(list);
    it.First();
    if (it.isDone())
        return v;
    if (it.isRange())
    {
        // Stepped by arithmetic: a range may hold billions of entries.
        const int64_t lo = it.lowerBound(), hi = it.upperBound(), x = v;
        // In the range 1..4, next from 4 gives 1 and previous from 1 gives 4; a value outside,
        // such as 9, goes to the same ends. Adding 1 only below hi keeps v + 1 from overflowing.
        if (forward)
            return x >= lo && x < hi ? v + 1 : (int32_t)lo;
        return x > lo && x <= hi ? v - 1 : (int32_t)hi;
    }
    const int32_t first = it.value();
    int32_t previous = 0;
    // Holds the last entry passed so far, so it is the list's end only when the loop runs out. For
    // the list 3, 7, 9 and an unlisted 5, next gives 3 and previous gives 9.
    int32_t last = first;
    bool havePrevious = false;
    for (; !it.isDone(); it.Next())
    {
        const int32_t value = it.value();
        if (value == v)
        {
            if (!forward)
            {
                if (havePrevious)
                    return previous;
                // Before the first entry: wrap to the last.
                return EnumListLastValue(list);
            }
            it.Next();
            return it.isDone() ? first : it.value();
        }
        previous = value;
        havePrevious = true;
        last = value;
    }
    // Not in the list.
    return forward ? first : last;
}
} // namespace

control_mapper_bmc_enum::control_mapper_bmc_enum(generic_parameter* parameter, int32_t mode,
                                                 const std::wstring& itemText)
    : mode_(mode), itemText_(itemText)
{
    // Comes after mode_ and itemText_ are set because it calls back into this object. picture_ is
    // still null then, so OnParamChanged returns at once.
    Attach(parameter);
}

float control_mapper_bmc_enum::getValue()
{
    generic_parameter* p = getParameter();
    if (mode_ == kContinuous)
    {
        // While setValue is sending, the position itself is returned and not the one rebuilt from
        // the list entry. CMyBmpCtrl relies on getting back exactly what it sent.
        if (pending_ >= 0.0f)
            return pending_;
        if (!p)
            return 0.0f;
        return EnumValueToNormalised(p->getEnumList(), StringToInt(p->getValueText(), 10));
    }
    if (!itemText_.empty() && picture_ && p)
        return p->getValueText() == itemText_ ? 1.0f : 0.0f;
    return 0.0f;
}

void control_mapper_bmc_enum::setValue(float x)
{
    generic_parameter* p = getParameter();
    if (mode_ == kContinuous)
    {
        pending_ = x;
        if (p)
            p->setNormalized(x);
        pending_ = -1.0f;
        return;
    }
    if (itemText_.empty() || !picture_)
    {
        // A step mapper has no lasting state to show, so the picture follows the button itself: x
        // on the press, 0 on the release.
        if (picture_)
            picture_->setMappedValue(x);
        // The press steps; the release only shows.
        if (x > 0.0f && p)
        {
            const int32_t v = StringToInt(p->getValueText(), 10);
            p->setValueText(IntToString(StepValue(p->getEnumList(), v, mode_ == kNext)));
        }
        return;
    }
    // Only the press selects. The picture is not set here; it lights when OnParamChanged finds the
    // item's text in the parameter.
    if (x > 0.0f && p)
        p->setValueText(itemText_);
}

std::wstring control_mapper_bmc_enum::getHint()
{
    generic_parameter* p = getParameter();
    return p ? p->getHint() : std::wstring();
}

void control_mapper_bmc_enum::OnParamChanged()
{
    if (!picture_)
        return;
    if (mode_ == kContinuous)
    {
        picture_->setMappedValue(getValue());
        return;
    }
    // Step mappers have no item text and ignore the parameter's changes.
    if (generic_parameter* p = getParameter(); p && !itemText_.empty())
        picture_->setMappedValue(p->getValueText() == itemText_ ? 1.0f : 0.0f);
}

} // namespace qx
