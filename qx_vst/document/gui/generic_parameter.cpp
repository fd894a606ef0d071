/*
 * Converts a parameter's value text to a position between 0 and 1, back again, and to display
 * text, switching on getDatatype(). No value is kept here: the conversions read the implementer's
 * text and list afresh, and setNormalized writes through setValueText. Nothing in these
 * conversions sends a change notice, so that is left to the implementer.
 */
#include "qx_vst/document/gui/generic_parameter.h"

#include <cmath>

#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/engine/values/engine_types.h"

namespace qx {

// The derived part is already destroyed when this runs, so a watcher must let go here and not ask
// the parameter for its value or name.
generic_parameter::~generic_parameter() { NotifyUntilDetached(NOTIFY_GOING_AWAY); }

double generic_parameter::getNormalized() const
{
    switch (getDatatype())
    {
    case DT_ENUM: return EnumValueToNormalised(getEnumList(), StringToInt(getValueText(), 10));
    case DT_DOUBLE: return StringToDouble(getValueText()) * 0.1;
    case DT_BOOL: return getValueText() == L"1" ? 1.0 : 0.0;
    default: return 0.0;
    }
}

void generic_parameter::setNormalized(double x)
{
    switch (getDatatype())
    {
    case DT_ENUM:
    {
        EnumListIterator it(getEnumList());
        const int32_t count = it.size();
        // An empty list has no entry to choose; NaN and out-of-range positions
        // are held to the list's ends rather than cast undefined.
        if (count <= 0)
            return;
        // The small deduction keeps x = 1 inside the list: with 4 entries 1.0 gives floor(3.99999)
        // = 3, and 0.5 gives floor(1.999995) = 1.
        const double scaled = std::floor(((double)count - 0.00001) * x);
        int32_t index = 0;
        if (scaled >= (double)(count - 1))
            index = count - 1;
        else if (scaled > 0.0)
            index = (int32_t)scaled;
        // The text stored is the entry's value, not its index: with values 10, 20, 30, index 1
        // stores "20".
        if (it.FindIndex(index))
            setValueText(IntToString(it.value()));
        return;
    }
    case DT_BOOL: setValueText(x > 0.5 ? L"1" : L"0"); return;
    default: return;
    }
}

std::wstring generic_parameter::normalizedToText(double x) const
{
    switch (getDatatype())
    {
    case DT_ENUM:
    {
        EnumListIterator it(getEnumList());
        const int32_t count = it.size();
        if (count <= 0)
            return {};
        // With 4 entries, 0.3 gives 1.2 and so entry 1, while 1.0 gives 4 and is held to entry 3.
        const double scaled = (double)count * x;
        int32_t index = 0;
        if (scaled >= (double)(count - 1))
            index = count - 1;
        else if (scaled > 0.0)
            index = (int32_t)scaled;
        return it.FindIndex(index) ? it.entryText() : std::wstring();
    }
    case DT_BOOL: return x > 0.5 ? L"true" : L"false";
    default: return getValueText();
    }
}

std::wstring generic_parameter::getDisplayText() const
{
    switch (getDatatype())
    {
    case DT_ENUM: return EnumValueToText(getEnumList(), StringToInt(getValueText(), 10));
    case DT_BOOL: return getValueText() == L"1" ? L"true" : L"false";
    default: return getValueText();
    }
}

int32_t generic_parameter::getEnumMinimum() const { return EnumListFirstValue(getEnumList()); }

int32_t generic_parameter::getEnumMaximum() const { return EnumListLastValue(getEnumList()); }

} // namespace qx
