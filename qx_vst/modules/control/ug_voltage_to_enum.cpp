/*
 * Quantises a signal to the entries of a list. setEnumListText prepares a table of values or, for
 * a range, its first value and length; open then sets a window that ordinary input falls outside,
 * so the first sample chooses afresh. While the input runs, process_scan hands samples outside the
 * window to Choose, which sends a changed value and moves the window. A static input goes to
 * Choose directly and the module idles.
 */
#include "qx_vst/modules/control/ug_voltage_to_enum.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(
    L"Voltage To List", [] { return static_cast<ug_base*>(new ug_voltage_to_enum()); });

// Values beyond the enum datatype's 16 bits saturate instead of wrapping
// onto unrelated entries.
int16_t ToEnum(int64_t v) { return (int16_t)std::clamp<int64_t>(v, INT16_MIN, INT16_MAX); }
} // namespace

const InternalPin ug_voltage_to_enum::kPins[PN_COUNT] = {
    {L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L"Input signal"},
    {L"List Out", DR_OUT, DT_ENUM, L"0", L"", 0, L""},
};

ug_voltage_to_enum::ug_voltage_to_enum() { setIdle(); }

ug_base* ug_voltage_to_enum::Clone()
{
    // The prepared list is carried over by hand. The window and the current value are left out
    // because open sets them.
    ug_base* c = ug_base::Clone();
    if (auto* v = dynamic_cast<ug_voltage_to_enum*>(c))
    {
        v->listText = listText;
        v->count = count;
        v->isRange = isRange;
        v->rangeFirst = rangeFirst;
        v->values = values;
    }
    return c;
}

void ug_voltage_to_enum::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    AddPlug(DR_OUT, DT_ENUM, &listOut);
}

void ug_voltage_to_enum::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&input), Value(&listOut)});
}

void ug_voltage_to_enum::setEnumListText(const std::wstring& list)
{
    listText = list;
    values.clear();
    count = 0;
    EnumListIterator it(listText);
    isRange = it.isRange();
    if (isRange)
    {
        // Walking a range of millions would only repeat first + a.
        rangeFirst = it.lowerBound();
        // Both ends count, so 0 to 10 has 11 entries. Widening first keeps bounds far apart from
        // overflowing, and an upper bound below the lower one gives 0 entries.
        const int64_t n = (int64_t)it.upperBound() - it.lowerBound() + 1;
        count = (int32_t)std::clamp<int64_t>(n, 0, INT32_MAX);
        return;
    }
    for (it.First(); !it.isDone(); it.Next())
        values.push_back(ToEnum(it.value()));
    count = (int32_t)values.size();
}

void ug_voltage_to_enum::open()
{
    ug_base::open();
    lower = upper = kOutside;
    current = -32768;
}

int16_t ug_voltage_to_enum::EntryValue(int32_t a) const
{
    // Expects a from 0 to count - 1; the table is not bounds-checked. In a range starting at 5,
    // entry 3 is 8.
    return isRange ? ToEnum(rangeFirst + a) : values[(size_t)a];
}

void ug_voltage_to_enum::Choose(float x, int64_t at)
{
    // Without entries nothing is sent; NaN chooses nothing.
    if (count <= 0 || x != x)
        return;
    // In double and limited before the cast: any float, 1e30 and the
    // infinities included, names an entry.
    const double position = std::floor((double)(count - 1) * (double)x + 0.5);
    // With five entries, 0.5 gives floor(4 * 0.5 + 0.5) = 2, the middle one.
    const int32_t a = (int32_t)std::clamp(position, 0.0, (double)(count - 1));
    const int16_t value = EntryValue(a);
    // Compared by value, so moving between two entries of equal value sends nothing and keeps the
    // earlier window.
    if (value == current)
        return;
    current = value;
    listOut = value;
    TransmitPinValue(at, plugs[PN_LIST_OUT]);
    const double n = (double)std::max(count, 1);
    // Entry 2 of five holds from (2 - 1/3) / 5 = 0.333 to (3 + 1/3) / 5 = 0.667, while it is
    // picked between 0.375 and 0.625; the margin stops noise from toggling the output. The end
    // entries are open on their outer side.
    lower = a == 0 ? -kOutside : (float)(((double)a - 1.0 / 3.0) / n);
    upper = a >= count - 1 ? kOutside : (float)(((double)a + 1.0 + 1.0 / 3.0) / n);
}

void ug_voltage_to_enum::OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state)
{
    if (plug->index != PN_SIGNAL_IN)
        return;
    if (state == ST_RUN)
    {
        setSubProcess<&ug_voltage_to_enum::process_scan>();
        return;
    }
    Choose(plug->getValue(), timestamp);
    setIdle();
}

void ug_voltage_to_enum::process_scan(int32_t o, int32_t n)
{
    if (!input)
        return;
    const float* x = input;
    // Choose moves the window during the loop, so later samples are tested against the new entry.
    // NaN fails both comparisons and is passed over.
    for (int32_t i = o; i < o + n; ++i)
        // Only a sample outside the current entry's window is looked at.
        if (x[i] < lower || x[i] > upper)
            Choose(x[i], clock + (i - o));
}

} // namespace qx
