/*
 * Reads text into typed values and writes them back, leaving the digits of floating-point numbers
 * to std::from_chars and std::to_chars, which ignore the locale. Wide text is first cut to its
 * leading ASCII part and then takes the same route through ParseCDouble or ParseCLong as narrow
 * text. The overloads of TextToValue, NarrowTextToValue and ValueToNarrowText choose the text form
 * by the type of the value.
 */
#include "qx_vst/engine/text/value_text.h"

#include "qx_vst/engine/values/mp_blob.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_base64.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qx {

namespace {

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The 99 lies above every radix ParseCLong accepts, so a single comparison with the radix ends the
// number at any foreign character.
int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// Out of range for double: the sign of the exponent decides between
// overflow and underflow (long double has already been tried).
double OutOfRange(const char* first, const char* last, bool hex)
{
    // A hex number marks its exponent with p, because e is a digit there. 1e-9999 gives 0 and
    // 1e9999 gives HUGE_VAL; ParseCDouble adds the sign.
    for (const char* p = first; p < last; ++p)
        if ((hex && (*p == 'p' || *p == 'P')) || (!hex && (*p == 'e' || *p == 'E')))
            return (p + 1 < last && p[1] == '-') ? 0.0 : HUGE_VAL;
    return HUGE_VAL;
}

// Expects the sign and a "0x" to be gone already: from_chars accepts neither a plus sign nor a
// prefix. Text that starts with no number gives 0.
double ParseUnsigned(const char* first, const char* last, bool hex)
{
    const auto fmt = hex ? std::chars_format::hex : std::chars_format::general;
    double v = 0;
    auto r = std::from_chars(first, last, v, fmt);
    if (r.ec == std::errc())
        return v;
    if (r.ec != std::errc::result_out_of_range)
        return 0.0;
    // On a range error from_chars leaves v unchanged and does not tell too large from too small.
    // The wider type can show which it was, and a tiny value is then rounded by the cast.
    long double lv = 0;
    auto r2 = std::from_chars(first, last, lv, fmt);
    if (r2.ec == std::errc())
    {
        if (std::fabs(lv) > (long double)std::numeric_limits<double>::max())
            return HUGE_VAL;
        return (double)lv;
    }
    return OutOfRange(first, r.ptr, hex);
}

// Wide text as the C library's wide readers see it: leading white space
// skipped, then the ASCII characters up to the first other one.
std::string AsciiPrefix(const std::wstring& text)
{
    size_t i = 0;
    while (i < text.size() && IsWhiteSpace(text[i]))
        ++i;
    std::string out;
    // Stopping at the first character from 0x80 up means the cast to char loses nothing.
    for (; i < text.size() && (uint32_t)text[i] < 0x80; ++i)
        out.push_back((char)text[i]);
    return out;
}

// The limits are tested first because converting a double outside the range of float is undefined.
// 1e39 becomes infinity, and a NaN fails both tests and passes through.
float NarrowToFloat(double d)
{
    if (d > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::infinity();
    return (float)d;
}

// Widens one byte to one character, which suits the ASCII output of to_chars but not UTF-8.
std::wstring Widen(const char* first, const char* last) { return std::wstring(first, last); }

std::string FormatGeneral(double v, int precision)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    return std::string(buf, r.ptr);
}

} // namespace

double ParseCDouble(const std::string& text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && IsCSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // from_chars would take a minus sign itself, so a second sign has to be refused here: "--5"
    // reads 0, not 5.
    if (p >= end || *p == '+' || *p == '-')
        return 0.0;
    double v = 0.0;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        const char* h = p + 2;
        // With no digit or point after the prefix, v stays 0, as if only the leading zero had been
        // read.
        if (h < end && (DigitValue(*h) < 16 || *h == '.'))
            v = ParseUnsigned(h, end, true);
    }
    else
        v = ParseUnsigned(p, end, false);
    return negative ? -v : v;
}

int32_t ParseCLong(const std::string& text, int32_t radix)
{
    if (radix != 0 && (radix < 2 || radix > 36))
        return 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && IsCSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // The prefix counts only when a hex digit follows. With radix 0, "0x1F" reads 31, "017" reads
    // 15, and a bare "0x" reads 0 and stops at the x.
    const bool hexPrefix =
        end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16;
    if (radix == 0)
        radix = hexPrefix ? 16 : (p < end && *p == '0') ? 8 : 10;
    if (radix == 16 && hexPrefix)
        p += 2;
    // The negative side reaches one further, so -2147483648 is read exactly.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t v = 0;
    // Once v has passed the limit, further digits are skipped but no longer added, so v cannot
    // overflow 64 bits however long the text is.
    for (; p < end && DigitValue(*p) < radix; ++p)
        if (v <= limit)
            v = v * radix + DigitValue(*p);
    if (v > limit)
        v = limit;
    return (int32_t)(negative ? -v : v);
}

// The result stays a double; narrowing to float happens in TextToValue.
double StringToFloat(const std::wstring& text) { return ParseCDouble(AsciiPrefix(text)); }
double StringToDouble(const std::wstring& text) { return ParseCDouble(AsciiPrefix(text)); }
int32_t StringToInt(const std::wstring& text, int32_t radix) { return ParseCLong(AsciiPrefix(text), radix); }

std::wstring IntToString(int32_t value) { return std::to_wstring(value); }

std::wstring DoubleToString(double value)
{
    const std::string s = FormatGeneral(value, 6);
    return Widen(s.data(), s.data() + s.size());
}

std::wstring FloatToString(float x, int32_t decimals)
{
    std::string s;
    if (decimals < 0)
        s = FormatGeneral(x, 3);
    else
    {
        if (decimals > 1000)
            decimals = 1000;
        // A float has at most 39 digits before the point, so 340 leaves ample room for them, the
        // sign and the point.
        std::string buf(340 + (size_t)decimals, '\0');
        auto r =
            std::to_chars(buf.data(), buf.data() + buf.size(), (double)x, std::chars_format::fixed, decimals);
        s.assign(buf.data(), r.ptr);
    }
    // -0.04 with one decimal prints as "-0.0" and becomes "0.0". Values of -1 or below cannot
    // round to zero and skip the scan.
    if (!s.empty() && s[0] == '-' && x > -1.0f)
    {
        bool onlyZeros = true;
        for (size_t i = s.size(); i-- > 1;)
            if (s[i] != '0' && s[i] != '.')
            {
                onlyZeros = false;
                break;
            }
        if (onlyZeros)
            s.erase(0, 1);
    }
    return Widen(s.data(), s.data() + s.size());
}

void TextToValue(const std::wstring& text, std::wstring& value) { value = text; }
void TextToValue(const std::wstring& text, float& value) { value = NarrowToFloat(StringToDouble(text)); }
void TextToValue(const std::wstring& text, int32_t& value) { value = StringToInt(text, 10); }
// Goes by the number, so the word "true" reads 0 and gives false.
void TextToValue(const std::wstring& text, bool& value) { value = StringToInt(text, 10) != 0; }
void TextToValue(const std::wstring& text, double& value) { value = StringToDouble(text); }
void TextToValue(const std::wstring&, MpBlob&) {}

void NarrowTextToValue(const std::string& text, std::wstring& value) { value = Utf8ToWString(text); }
void NarrowTextToValue(const std::string& text, float& value) { value = NarrowToFloat(ParseCDouble(text)); }
void NarrowTextToValue(const std::string& text, int32_t& value) { value = ParseCLong(text, 10); }
void NarrowTextToValue(const std::string& text, bool& value) { value = ParseCLong(text, 10) != 0; }
void NarrowTextToValue(const std::string& text, MpBlob& value)
{
    const std::vector<uint8_t> bytes = Base64Decode(text);
    value.setValueRaw((int32_t)bytes.size(), bytes.data());
}

std::string ValueToNarrowText(const std::wstring& value) { return WStringToUtf8(value); }
// Six digits do not always restore the same float: 16777216 is written as 1.67772e+07.
std::string ValueToNarrowText(float value) { return FormatGeneral(value, 6); }
std::string ValueToNarrowText(int32_t value) { return std::to_string(value); }
std::string ValueToNarrowText(bool value) { return value ? "1" : "0"; }
std::string ValueToNarrowText(const MpBlob& value)
{
    // A negative size is taken as 0, since the cast to size_t would make it huge.
    return Base64Encode(value.getData(), value.getSize() > 0 ? (size_t)value.getSize() : 0);
}

} // namespace qx
