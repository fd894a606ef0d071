#pragma once
// Four-character codes, sample counts, byte order and flag words. Pure
// functions, any thread.
#include <cstdint>
#include <string>

namespace qx {

// Up to four bytes, the first most significant, ending at a zero byte (queue
// message ids). Null gives 0. Defined beside the queue's output stream.
int32_t CharsToFourCC(const char* id);
// The text padded with spaces to four UTF-16 units, combined with their
// 16-bit codes (units above 255 carry into the next byte). Plug-in and
// program-file ids.
int32_t WStringToFourCC(const std::wstring& text);
// The bytes from most to least significant, one character each, up to the
// first zero byte.
std::wstring FourCCToString(int32_t code);

// (ms / 1000) * rate + (ms % 1000) * rate / 1000, truncating each part.
int64_t MillisecondsToSamples(int32_t milliseconds, int32_t sampleRate);
void SwapBytes32(uint32_t* words, int32_t count);
// Sets or clears mask in flags; true when flags did not change.
bool SetFlagBits(uint32_t& flags, uint32_t mask, bool set);
template <typename T> bool IsSameValue(const T& a, const T& b) { return a == b; }
// Defined beside the shared lookup tables, which use it.
bool IsDenormalFloat(float x);

} // namespace qx
