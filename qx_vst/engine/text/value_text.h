#pragma once
// Values as text: the number rules of the C library (leading white space
// skipped, reading stops at the first character that is not part of the
// number, no number reads as 0), but never the process locale: the decimal
// point is always '.'. Integers are 32-bit and saturate on overflow.
// Pure functions, any thread.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qx {

class MpBlob;

// Narrow forms (atof / atoi / strtol rules). radix 0 picks 8, 10 or 16 from the
// prefix; 16 accepts "0x"; a radix outside 2..36 reads 0.
double ParseCDouble(const std::string& text);
int32_t ParseCLong(const std::string& text, int32_t radix = 10);

double StringToFloat(const std::wstring& text);
double StringToDouble(const std::wstring& text);
int32_t StringToInt(const std::wstring& text, int32_t radix = 10);

std::wstring IntToString(int32_t value);
// General notation, 6 significant digits (a stream's default output).
std::wstring DoubleToString(double value);
// decimals >= 0: fixed with that many decimals; < 0: general notation with 3
// significant digits. A minus sign in front of nothing but zeros is dropped.
std::wstring FloatToString(float value, int32_t decimals);

// Wide text into a value. A blob has no wide text form and is left as it is.
void TextToValue(const std::wstring& text, std::wstring& value);
void TextToValue(const std::wstring& text, float& value);
void TextToValue(const std::wstring& text, int32_t& value);
void TextToValue(const std::wstring& text, bool& value);
void TextToValue(const std::wstring& text, double& value);
void TextToValue(const std::wstring& text, MpBlob& value);

// Narrow text (XML, parameter text form): UTF-8 for text, Base64 for blobs.
void NarrowTextToValue(const std::string& text, std::wstring& value);
void NarrowTextToValue(const std::string& text, float& value);
void NarrowTextToValue(const std::string& text, int32_t& value);
void NarrowTextToValue(const std::string& text, bool& value);
void NarrowTextToValue(const std::string& text, MpBlob& value);

std::string ValueToNarrowText(const std::wstring& value);
std::string ValueToNarrowText(float value);
std::string ValueToNarrowText(int32_t value);
std::string ValueToNarrowText(bool value);
std::string ValueToNarrowText(const MpBlob& value);

} // namespace qx
