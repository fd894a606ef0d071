/*
 * Walks the text of an enum list and maps between its values, names, positions and normalised
 * floats. The iterator parses a name list anew on each walk and keeps only the current entry,
 * while a range is held as two bounds and can be entered at an offset directly. The free functions
 * each build their own iterators, so no state outlives a call.
 */
#include "qx_vst/engine/text/enum_list.h"

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/value_text.h"

namespace qx {

namespace {
// compare() clamps the count to the text, so a text shorter than five characters is simply
// unequal.
bool IsRangeText(const std::wstring& text) { return text.compare(0, 5, L"range") == 0; }
} // namespace

EnumListIterator::EnumListIterator(const std::wstring& listText) : listText_(listText)
{
    if (!IsRangeText(listText_))
        return;
    isRange_ = true;
    // One separator character follows the word.
    const std::wstring bounds = listText_.size() > 6 ? listText_.substr(6) : std::wstring();
    lower_ = StringToInt(bounds, 10);
    const size_t comma = bounds.find(L',');
    // "range 2,5" leaves the bounds "2,5" and takes 5 from behind the comma; without a comma the
    // range holds one value.
    upper_ = comma == std::wstring::npos ? lower_ : StringToInt(bounds.substr(comma + 1), 10);
    position_ = 0;
}

void EnumListIterator::First()
{
    // Index and value start one below the first entry because Next() increments both before it
    // looks at the text.
    index_ = -1;
    if (isRange_)
        value_ = lower_ - 1;
    else
    {
        position_ = 0;
        value_ = -1;
    }
    Next();
}

// The value is counted up first and then replaced if the entry has its own: "a,b=5,c" yields 0, 5,
// 6.
void EnumListIterator::Next()
{
    ++index_;
    ++value_;
    if (isRange_)
    {
        entryText_ = std::to_wstring(value_);
        if (value_ > upper_)
            index_ = -1;
        return;
    }
    // Keep value in int32 range as the stored lists do.
    value_ = (int32_t)(uint32_t)(uint64_t)value_;
    const size_t comma = listText_.find(L',', position_);
    if (comma == std::wstring::npos && position_ >= listText_.size())
    {
        index_ = -1;
        return;
    }
    const size_t end = comma == std::wstring::npos ? listText_.size() : comma;
    entryText_ = listText_.substr(position_, end - position_);
    const size_t eq = entryText_.find(L'=');
    if (eq != std::wstring::npos)
    {
        value_ = StringToInt(entryText_.substr(eq + 1), 10);
        entryText_.resize(eq);
    }
    // After the last entry this lies beyond the text, which is what the end test above recognises
    // on the next call.
    position_ = end + 1;
    entryText_ = Trim(entryText_);
}

int32_t EnumListIterator::size() const
{
    if (isRange_)
    {
        // Taken in 64 bits, since the full int32 range has 2^32 values; "range 2,5" gives 4.
        const int64_t n = (upper_ > lower_ ? upper_ - lower_ : lower_ - upper_) + 1;
        return n > INT32_MAX ? INT32_MAX : (int32_t)n;
    }
    if (listText_.size() < 2)
        return 1;
    int32_t n = 1;
    for (size_t i = 1; i < listText_.size(); ++i)
        if (listText_[i] == L',')
            ++n;
    return n;
}

// A range is not walked: its entries follow from the bounds.
bool EnumListIterator::seekRange(int64_t offset)
{
    if (offset < 0 || lower_ + offset > upper_)
    {
        // Leaves the same state as walking off the end: isDone() holds and the value is one above
        // the upper bound.
        index_ = -1;
        value_ = upper_ + 1;
        entryText_ = std::to_wstring(value_);
        return false;
    }
    index_ = (int32_t)offset;
    value_ = lower_ + offset;
    entryText_ = std::to_wstring(value_);
    return true;
}

bool EnumListIterator::FindValue(int32_t value)
{
    if (isRange_)
        return seekRange((int64_t)value - lower_);
    for (First(); !isDone(); Next())
        if (value_ == value)
            return true;
    return false;
}

bool EnumListIterator::FindIndex(int32_t index)
{
    if (isRange_)
        return seekRange(index);
    for (First(); !isDone(); Next())
        if (index_ == index)
            return true;
    return false;
}

int32_t EnumListFirstValue(const std::wstring& list)
{
    EnumListIterator it(list);
    it.First();
    return it.isDone() ? 0 : it.value();
}

int32_t EnumListLastValue(const std::wstring& list)
{
    EnumListIterator it(list);
    if (it.isRange())
        return it.upperBound();
    int32_t last = 0;
    // Keeps the value of the last entry listed, not the greatest: "a=5,b=2" gives 2.
    for (it.First(); !it.isDone(); it.Next())
        last = it.value();
    return last;
}

std::wstring EnumValueToText(const std::wstring& list, int32_t value)
{
    if (IsRangeText(list))
        return IntToString(value);
    EnumListIterator it(list);
    return it.FindValue(value) ? it.entryText() : std::wstring();
}

bool EnumListsEqual(const std::wstring& a, const std::wstring& b)
{
    EnumListIterator ia(a), ib(b);
    ia.First();
    ib.First();
    // Both lists advance in step, a range value by value, so "a,b,c" equals "range 0,2".
    for (; !ia.isDone() && !ib.isDone(); ia.Next(), ib.Next())
        if (ia.value() != ib.value())
            return false;
    return ia.isDone() && ib.isDone();
}

float EnumValueToNormalised(const std::wstring& list, int32_t value)
{
    EnumListIterator it(list);
    const int32_t n = it.size();
    if (n < 2 || !it.FindValue(value))
        return 0.0f;
    // In "a,b,c" the value 1 has index 1 and gives 1 / 2 = 0.5. With duplicate values the first
    // entry counts.
    return (float)it.index() / (float)(n - 1);
}

int32_t EnumValueFromNormalised(const std::wstring& list, float normalised)
{
    EnumListIterator it(list);
    const int32_t n = it.size();
    // Three entries and 0.5 give 1.5, hence entry 1; 1.0 would give entry 3 and is held to the
    // last one, 2.
    const float scaled = (float)n * normalised;
    int32_t i = 0;
    if (!(scaled >= 0.0f)) // negative or NaN: the first entry
        i = 0;
    else if (scaled >= (float)n)
        i = n - 1;
    else
        i = (int32_t)scaled;
    if (i >= n)
        i = n - 1;
    if (it.isRange())
        return (int32_t)((int64_t)it.lowerBound() + i);
    // For an empty list size() is 1 and nothing is found; value() is then the 0 that First() left
    // behind.
    it.FindIndex(i);
    return it.value();
}

} // namespace qx
