#pragma once
// Enum lists: "name[=value],name,..." (a missing value is the previous one
// plus one, starting from 0) or "range lo,hi". Small value objects and pure
// functions, any thread.
#include <cstdint>
#include <string>

namespace qx {

class EnumListIterator
{
public:
    explicit EnumListIterator(const std::wstring& listText);

    // Rewinds and moves to the first entry.
    void First();
    // Moves to the next entry; index() is -1 once past the last one.
    void Next();
    bool isDone() const { return index_ < 0; }
    // Entries in the list; a trailing comma counts, but walks no entry.
    int32_t size() const;
    // Rewind, then walk until the value / index matches; false at the end.
    bool FindValue(int32_t value);
    bool FindIndex(int32_t index);

    int32_t index() const { return index_; }
    int32_t value() const { return (int32_t)value_; }
    // Trimmed name of the entry; for a range list the value in decimal.
    const std::wstring& entryText() const { return entryText_; }
    bool isRange() const { return isRange_; }
    int32_t lowerBound() const { return (int32_t)lower_; }
    int32_t upperBound() const { return (int32_t)upper_; }

private:
    bool seekRange(int64_t offset);

    std::wstring listText_;
    int32_t index_ = -1;
    int64_t value_ = 0; // 64 bits so that counting past INT32_MAX stays defined
    std::wstring entryText_;
    bool isRange_ = false;
    size_t position_ = 0; // list form: where the next entry starts
    int64_t lower_ = 0;   // range form
    int64_t upper_ = 0;
};

int32_t EnumListFirstValue(const std::wstring& list); // 0 without entries
int32_t EnumListLastValue(const std::wstring& list);  // 0 without entries
// Range list: v in decimal (in range or not); list: the name of v, or empty.
std::wstring EnumValueToText(const std::wstring& list, int32_t value);
// Same values in the same order (names are not compared).
bool EnumListsEqual(const std::wstring& a, const std::wstring& b);
// index / (size - 1); 0 when the list has fewer than two entries or lacks v.
float EnumValueToNormalised(const std::wstring& list, int32_t value);
// The value of entry trunc(size * x), clamped to the first and last entries.
int32_t EnumValueFromNormalised(const std::wstring& list, float normalised);

} // namespace qx
