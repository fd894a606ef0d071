// Values of every datatype through text and raw bytes, number formatting,
// and the name tables.
#include "qx_vst/engine/values/datatype_names.h"
#include "qx_vst/engine/values/datatype_raw.h"
#include "qx_vst/engine/values/mp_blob.h"
#include "qx_vst/engine/text/value_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

using namespace qx;

TEST(NumberText, ReadingFollowsTheCLibraryRules)
{
    struct Case
    {
        const wchar_t* text;
        double value;
    };
    // The longest prefix that forms a number counts, and no such prefix means 0. So 1e reads as 1
    // because its exponent has no digits, 0x as the lone 0, and 1,5 stops at the comma. A leading
    // no-break space is skipped like other blanks.
    const Case cases[] = {
        {L"", 0},       {L"abc", 0}, {L"  \t1.5", 1.5}, {L"-2.25xyz", -2.25}, {L"+3", 3},     {L".5", 0.5},
        {L"1e3", 1000}, {L"1e", 1},  {L"-", 0},         {L"+-1", 0},          {L"0x10", 16},  {L"0x1p4", 16},
        {L"0x", 0},     {L"1,5", 1}, {L"\u00A0 7", 7},  {L"7\u00E9", 7},      {L"1e-400", 0}, {L"-0", -0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringToDouble(c.text), c.value) << std::wstring(c.text).size();
    // Overflow gives a signed infinity, while the smallest subnormal must survive instead of being
    // flushed to zero.
    EXPECT_EQ(StringToDouble(L"1e400"), HUGE_VAL);
    EXPECT_EQ(StringToDouble(L"-1e400"), -HUGE_VAL);
    EXPECT_EQ(StringToDouble(L"4.9e-324"), std::numeric_limits<double>::denorm_min());
    EXPECT_TRUE(std::isinf(StringToFloat(L"inf")));
    EXPECT_TRUE(std::isnan(StringToDouble(L"nan")));
}

TEST(NumberText, IntegersSaturateAt32Bits)
{
    struct Case
    {
        const wchar_t* text;
        int32_t radix, value;
    };
    // Radix 0 takes the base from the prefix: 0x means 16 and a leading 0 means 8, so 017 is 8 + 7
    // = 15. Radices outside 2 to 36 give 0. The twenty-digit case overflows 64 bits too, so
    // clamping a wrapped 64-bit result would not be enough.
    const Case cases[] = {
        {L"42", 10, 42},
        {L"  -17 apples", 10, -17},
        {L"", 10, 0},
        {L"x1", 10, 0},
        {L"2147483647", 10, INT32_MAX},
        {L"2147483648", 10, INT32_MAX},
        {L"-2147483648", 10, INT32_MIN},
        {L"-99999999999", 10, INT32_MIN},
        {L"99999999999999999999", 10, INT32_MAX},
        {L"ff", 16, 255},
        {L"0xff", 16, 255},
        {L"0x", 16, 0},
        {L"0x1A", 0, 26},
        {L"017", 0, 15},
        {L"17", 0, 17},
        {L"1.9", 10, 1},
        {L"12", 1, 0},
        {L"12", 37, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringToInt(c.text, c.radix), c.value) << c.radix;
}

TEST(NumberText, LocaleNeverChangesTheDecimalPoint)
{
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the string that was
    // returned.
    const std::string saved = old ? old : "C";
    // Any locale with a decimal comma that the system happens to have.
    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name))
        {
            comma = name;
            break;
        }
    // Nothing needs restoring on this path: a setlocale call that fails leaves the locale as it
    // was.
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    // A reader that followed the locale would stop at the point and return 1.
    EXPECT_EQ(StringToDouble(L"1.5"), 1.5);
    EXPECT_EQ(FloatToString(1.5f, 2), L"1.50");
    EXPECT_EQ(ValueToNarrowText(0.25f), "0.25");
    // The locale belongs to the whole process; left changed, it would reach later tests. The
    // checks above are EXPECT and not ASSERT, so a failure still gets here.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NumberText, FloatToStringRules)
{
    struct Case
    {
        float x;
        int32_t decimals;
        const wchar_t* text;
    };
    // With decimals >= 0 the count is fixed, and a result that rounds to zero loses its minus
    // sign: -0.001 becomes 0.00 while -0.05 keeps it. With -1 the text has at most three
    // significant digits, so 999 stays plain and 1000 turns into 1e+03. Exact halves go to the
    // even digit, 12.5 to 12.
    const Case cases[] = {
        {-0.001f, 2, L"0.00"},      {-0.4f, 0, L"0"},         {-1.0f, 2, L"-1.00"},
        {-0.05f, 2, L"-0.05"},      {0.5f, -1, L"0.5"},       {1000.0f, -1, L"1e+03"},
        {999.0f, -1, L"999"},       {0.0001f, -1, L"0.0001"}, {0.00001f, -1, L"1e-05"},
        {-0.00001f, -1, L"-1e-05"}, {3.14159f, 3, L"3.142"},  {-0.0f, 1, L"0.0"},
        {-0.0f, -1, L"0"},          {12.5f, 0, L"12"},        {-2.5f, 0, L"-2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatToString(c.x, c.decimals), c.text) << c.x << " " << c.decimals;
    EXPECT_EQ(IntToString(-12), L"-12");
    // Doubles get six significant digits, so converting to text and back can lose precision.
    EXPECT_EQ(DoubleToString(1234567.0), L"1.23457e+06");
    EXPECT_EQ(DoubleToString(0.1), L"0.1");
}

TEST(ValueText, EveryDatatypeFromWideText)
{
    std::wstring s;
    // The target's type selects the overload; text is taken over with its outer blanks.
    TextToValue(L" as is ", s);
    EXPECT_EQ(s, L" as is ");
    float f = 1;
    TextToValue(L"-2.5", f);
    EXPECT_EQ(f, -2.5f);
    TextToValue(L"1e39", f); // beyond float
    EXPECT_EQ(f, std::numeric_limits<float>::infinity());
    // Unreadable text overwrites the old value with 0 instead of leaving it.
    TextToValue(L"junk", f);
    EXPECT_EQ(f, 0.0f);
    int32_t i = 1;
    // Integer reading stops at the point, which amounts to cutting toward zero.
    TextToValue(L"-7.9", i);
    EXPECT_EQ(i, -7);
    bool b = false;
    TextToValue(L"2", b);
    EXPECT_TRUE(b);
    TextToValue(L"0.9", b); // read as an integer, so 0
    EXPECT_FALSE(b);
    double d = 0;
    // Equality with the double 0.1 holds only if the value is not passed through float on the way.
    TextToValue(L"0.1", d);
    EXPECT_EQ(d, 0.1);
    MpBlob blob;
    const uint8_t bytes[] = {1, 2, 3};
    blob.setValueRaw(3, bytes);
    TextToValue(L"AAAA", blob); // no wide text form: unchanged
    EXPECT_EQ(blob.getSize(), 3);
}

TEST(ValueText, NarrowTextRoundTrips)
{
    // Six significant digits are off by at most 5e-6 of the value, inside the 1e-5 allowed. For 0
    // the tolerance is 0, so it must return exactly.
    for (float f : {0.0f, -1.5f, 123456.0f, 0.1f, 1e-5f, -3e20f})
    {
        // The odd starting value makes a conversion that writes nothing fail.
        float back = 99;
        NarrowTextToValue(ValueToNarrowText(f), back);
        EXPECT_NEAR(back, f, std::fabs(f) * 1e-5f) << ValueToNarrowText(f);
    }
    EXPECT_EQ(ValueToNarrowText(1234567.0f), "1.23457e+06"); // six significant digits
    EXPECT_EQ(ValueToNarrowText(0.5f), "0.5");

    for (int32_t i : {0, -1, INT32_MAX, INT32_MIN})
    {
        int32_t back = 5;
        NarrowTextToValue(ValueToNarrowText(i), back);
        EXPECT_EQ(back, i);
    }
    int32_t big = 0;
    // 3000000000 lies above 2147483647, so narrow text saturates as wide text does.
    NarrowTextToValue("3000000000", big);
    EXPECT_EQ(big, INT32_MAX);

    for (bool v : {true, false})
    {
        // Starting from the opposite value shows that the target really was written.
        bool back = !v;
        NarrowTextToValue(ValueToNarrowText(v), back);
        EXPECT_EQ(back, v);
    }
    EXPECT_EQ(ValueToNarrowText(true), "1");

    const std::wstring text = L"Gr\u00FC\u00DFe \U0001F3B9";
    std::wstring back;
    NarrowTextToValue(ValueToNarrowText(text), back);
    EXPECT_EQ(back, text);
    EXPECT_EQ(ValueToNarrowText(std::wstring(L"\u00E9")), "\xC3\xA9");

    MpBlob blob, blobBack;
    // The leading zero byte proves that the blob goes by its size and not by a terminator. 00 FF
    // 10 encodes as AP8Q, and the remaining 80 as gA==.
    const uint8_t bytes[] = {0, 0xFF, 0x10, 0x80};
    blob.setValueRaw(4, bytes);
    EXPECT_EQ(ValueToNarrowText(blob), "AP8QgA==");
    NarrowTextToValue(ValueToNarrowText(blob), blobBack);
    EXPECT_EQ(blobBack, blob);
    // The target still holds four bytes here; empty text must clear it.
    NarrowTextToValue("", blobBack);
    EXPECT_EQ(blobBack.getSize(), 0);
}

TEST(RawForms, TextTravelsAsUtf16Units)
{
    const std::wstring text = L"a\U0001F3B9";
    // Sizes are in bytes of UTF-16, whatever width wchar_t has: one unit for 'a' and two for the
    // pair, 3 * 2 = 6.
    EXPECT_EQ(RawSize(text), 6);
    EXPECT_EQ(RawSize((const wchar_t*)nullptr), 0);
    EXPECT_EQ(RawData(text), std::u16string(u"a\U0001F3B9"));
    void* bytes = nullptr;
    int32_t size = 0;
    // ValueToRaw hands over a buffer that the caller must release with std::free; RawCopy below
    // does the same.
    ValueToRaw(text, bytes, size);
    // A wrong size has to end the test here, since the comparison below reads six bytes.
    ASSERT_EQ(size, 6);
    // Each unit is stored low byte first, so 0xD83C appears as 3C D8.
    const uint8_t expected[] = {'a', 0, 0x3C, 0xD8, 0xB9, 0xDF};
    EXPECT_EQ(std::memcmp(bytes, expected, 6), 0);
    std::wstring back = L"old";
    RawToValue(back, bytes, size);
    EXPECT_EQ(back, text);
    std::free(bytes);

    void* copy = RawCopy(L"xy");
    RawToValue(back, copy, 3); // odd size: the half unit is dropped
    EXPECT_EQ(back, L"x");
    std::free(copy);

    const char seven[] = {'a', 0, 'b', 0, 'c', 0, 'd'};
    RawToValue(back, seven, 7);
    EXPECT_EQ(back, L"abc");
    // A negative size means no data and must replace the previous text, not keep it. A null
    // pointer is treated alike even with a positive size.
    RawToValue(back, seven, -4);
    EXPECT_EQ(back, L"");
    RawToValue(back, nullptr, 8);
    EXPECT_EQ(back, L"");
}

TEST(RawForms, BlobsCopyTheirBytes)
{
    MpBlob blob;
    const uint8_t bytes[] = {9, 8, 7};
    RawToValue(blob, bytes, 3);
    EXPECT_EQ(RawSize(blob), 3);
    EXPECT_EQ(std::memcmp(RawData(blob), bytes, 3), 0);
    void* out = nullptr;
    int32_t size = 0;
    ValueToRaw(blob, out, size);
    EXPECT_EQ(size, 3);
    MpBlob back;
    RawToValue(back, out, size);
    EXPECT_EQ(back, blob);
    std::free(out);
    // Size 0 empties the blob although the pointer is valid.
    RawToValue(back, bytes, 0);
    EXPECT_EQ(back.getSize(), 0);
    void* empty = RawCopy(back);
    // Copying an empty blob still returns a block, so null cannot stand for "empty", and the block
    // has to be freed.
    EXPECT_NE(empty, nullptr);
    std::free(empty);
}

TEST(NameTables, LookupsAndDefaults)
{
    int32_t code = 99;
    EXPECT_TRUE(DatatypeFromName("float", code));
    EXPECT_EQ(code, 6);
    // An empty name is accepted and means the same code as "float".
    EXPECT_TRUE(DatatypeFromName("", code));
    EXPECT_EQ(code, 6);
    // Lookups respect letter case. The code reads 6 after this failure too, so the return value is
    // what tells a miss from a match.
    EXPECT_FALSE(DatatypeFromName("Float", code));
    EXPECT_EQ(code, 6);
    EXPECT_TRUE(DatatypeFromName("blob", code));
    EXPECT_EQ(code, 10);
    EXPECT_FALSE(DatatypeFromName("floa", code)); // exact length

    EXPECT_TRUE(AutomationSourceFromName("Voice/Gate", code));
    EXPECT_EQ(code, 20);
    // A miss overwrites the 20 from the previous lookup with -1; for parameter fields below, the
    // value after a miss is 0.
    EXPECT_FALSE(AutomationSourceFromName("cc", code));
    EXPECT_EQ(code, -1);

    EXPECT_TRUE(ParameterFieldFromName("Automation Sysex", code));
    EXPECT_EQ(code, 12);
    EXPECT_FALSE(ParameterFieldFromName("Nothing", code));
    EXPECT_EQ(code, 0);

    EXPECT_EQ(NullToEmpty(nullptr), "");
    EXPECT_EQ(NullToEmpty("x"), "x");

    // 0 is a valid result here, so callers must compare with -1 to detect an unknown name.
    EXPECT_EQ(HostControlFromName(L"PatchCommands"), 0);
    EXPECT_EQ(HostControlFromName(L"Polyphony"), 21);
    EXPECT_EQ(HostControlFromName(L"Oversampling/Filter"), 24);
    EXPECT_EQ(HostControlFromName(L"polyphony"), -1);
    EXPECT_EQ(HostControlFromName(L""), -1);
}
