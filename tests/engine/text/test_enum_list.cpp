// Enum lists: parsing, walking, and the index / value / text mappings.
#include "qx_vst/engine/text/enum_list.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace qx;

namespace {
struct Entry
{
    int32_t value;
    std::wstring text;
    bool operator==(const Entry&) const = default;
};
std::vector<Entry> Walk(const std::wstring& list)
{
    std::vector<Entry> out;
    EnumListIterator it(list);
    // The cap of 100 entries keeps an iterator that fails to reach isDone() from hanging the test,
    // so lists walked here must stay shorter than that.
    for (it.First(); !it.isDone() && out.size() < 100; it.Next())
    {
        // Indexes must run 0, 1, 2 without holes, empty entries included, so the index equals the
        // number of entries collected so far.
        EXPECT_EQ(it.index(), (int32_t)out.size());
        out.push_back({it.value(), it.entryText()});
    }
    return out;
}
} // namespace

TEST(EnumList, ParsesValuesGapsDuplicatesAndEmptyEntries)
{
    struct Case
    {
        const wchar_t* list;
        std::vector<Entry> entries;
        int32_t size;
    };
    // An entry without '=' takes the previous value plus one, starting from 0: a,b=5,c gives 0, 5,
    // 6. The size is listed apart from the entries because it follows the commas and can differ
    // from the number walked, as for the empty list with size 1 and no entry.
    const Case cases[] = {
        {L"a,b=5,c", {{0, L"a"}, {5, L"b"}, {6, L"c"}}, 3},
        {L" a = 1 , b ,c= 5", {{1, L"a"}, {2, L"b"}, {5, L"c"}}, 3},
        {L"x=3,y=3,z", {{3, L"x"}, {3, L"y"}, {4, L"z"}}, 3},
        {L"a,,b", {{0, L"a"}, {1, L""}, {2, L"b"}}, 3},
        {L"a,b,", {{0, L"a"}, {1, L"b"}}, 3}, // a trailing comma counts but walks no entry
        {L",a", {{0, L""}, {1, L"a"}}, 1},    // a comma in the first place is not counted
        {L"n=", {{0, L"n"}}, 1},
        {L"neg=-3,next", {{-3, L"neg"}, {-2, L"next"}}, 2},
        {L"max=2147483647,wraps", {{INT32_MAX, L"max"}, {INT32_MIN, L"wraps"}}, 2},
        {L"Off=0,2x=2,3x=3,4x=4,8x=8,16x=16,32x=32",
         {{0, L"Off"}, {2, L"2x"}, {3, L"3x"}, {4, L"4x"}, {8, L"8x"}, {16, L"16x"}, {32, L"32x"}},
         7},
        {L"", {}, 1},
        {L"a", {{0, L"a"}}, 1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Walk(c.list), c.entries) << c.list;
        EXPECT_EQ(EnumListIterator(c.list).size(), c.size) << c.list;
    }
}

TEST(EnumList, RangeLists)
{
    EnumListIterator it(L"range 1,16");
    EXPECT_TRUE(it.isRange());
    EXPECT_EQ(it.size(), 16);
    const auto entries = Walk(L"range 1,16");
    ASSERT_EQ(entries.size(), 16u);
    EXPECT_EQ(entries.front(), (Entry{1, L"1"}));
    EXPECT_EQ(entries.back(), (Entry{16, L"16"}));
    EXPECT_EQ(EnumValueToText(L"range 1,16", 20), L"20"); // outside the range still reads
    EXPECT_EQ(EnumListFirstValue(L"range -5,5"), -5);
    EXPECT_EQ(EnumListLastValue(L"range -5,5"), 5);
    // A reversed range still reports the distance between its ends plus one, 5 - 1 + 1 = 5, yet
    // its walk is done at once.
    EXPECT_EQ(EnumListIterator(L"range 5,1").size(), 5);
    EXPECT_TRUE(Walk(L"range 5,1").empty());

    // Whole int32 range: nothing overflows and nothing walks four billion steps.
    const std::wstring huge = L"range -2147483648,2147483647";
    // The range holds 4294967296 values, more than int32_t can express, so the size saturates.
    EXPECT_EQ(EnumListIterator(huge).size(), INT32_MAX);
    EnumListIterator h(huge);
    EXPECT_TRUE(h.FindValue(INT32_MAX));
    EXPECT_FALSE(EnumListIterator(L"range 0,3").FindIndex(4));
}

TEST(EnumList, FindValueAndIndex)
{
    EnumListIterator it(L"a=2,b=4,c=8");
    ASSERT_TRUE(it.FindValue(4));
    EXPECT_EQ(it.index(), 1);
    EXPECT_EQ(it.entryText(), L"b");
    EXPECT_FALSE(it.FindValue(5));
    ASSERT_TRUE(it.FindIndex(2));
    EXPECT_EQ(it.value(), 8);
    EXPECT_FALSE(it.FindIndex(3));
    EXPECT_FALSE(it.FindIndex(-1));
}

TEST(EnumList, DerivedMappings)
{
    EXPECT_EQ(EnumListFirstValue(L"a=3,b"), 3);
    EXPECT_EQ(EnumListFirstValue(L""), 0);
    EXPECT_EQ(EnumListLastValue(L"a=3,b"), 4);
    EXPECT_EQ(EnumListLastValue(L""), 0);
    EXPECT_EQ(EnumValueToText(L"a,b=5,c", 5), L"b");
    // No entry has the value 4, so the text is empty; a range list prints the number instead.
    EXPECT_EQ(EnumValueToText(L"a,b=5,c", 4), L"");

    EXPECT_TRUE(EnumListsEqual(L"a,b,c", L"x,y,z")); // names do not matter
    EXPECT_FALSE(EnumListsEqual(L"a,b", L"a,b,c"));
    EXPECT_FALSE(EnumListsEqual(L"a,b=2", L"a,b"));
    EXPECT_TRUE(EnumListsEqual(L"", L""));

    const std::wstring three = L"a,b,c";
    // The result is index / (count - 1), so value 1 at index 1 of three gives 1 / 2 = 0.5. A value
    // missing from the list gives 0, as does a single entry, where the divisor would be zero.
    EXPECT_EQ(EnumValueToNormalised(three, 6), 0.0f);
    EXPECT_EQ(EnumValueToNormalised(three, 2), 1.0f);
    EXPECT_EQ(EnumValueToNormalised(three, 1), 0.5f);
    EXPECT_EQ(EnumValueToNormalised(L"only=7", 7), 0.0f);

    EXPECT_EQ(EnumValueFromNormalised(three, 1.0f), 2);
    EXPECT_EQ(EnumValueFromNormalised(three, 0.5f), 1);
    EXPECT_EQ(EnumValueFromNormalised(three, 0.0f), 0);
    // The position 0.34 * 2 = 0.68 must already select index 1, so cutting off the fraction of
    // that product would not do.
    EXPECT_EQ(EnumValueFromNormalised(three, 0.34f), 1);
    EXPECT_EQ(EnumValueFromNormalised(three, -0.5f), 0);
    // Converting NaN or 1e30 straight to an integer is undefined in C++, so both have to be caught
    // first: NaN yields the first entry, 1e30 the last.
    EXPECT_EQ(EnumValueFromNormalised(three, std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(EnumValueFromNormalised(three, 1e30f), 2);
    EXPECT_EQ(EnumValueFromNormalised(L"range 10,19", 0.5f), 15);
    EXPECT_EQ(EnumValueFromNormalised(L"x=4,y=9", 0.99f), 9);
}
