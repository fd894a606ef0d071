#pragma once
// Raw byte forms of text and blob values, as they move through queues and
// module interfaces. Text travels as UTF-16LE code units, no terminator.
// Copies are allocated with malloc and freed by the receiver with free.
// Pure functions, any thread.
#include <cstdint>
#include <string>

namespace qx {

class MpBlob;

int32_t RawSize(const wchar_t* text); // null gives 0
int32_t RawSize(const std::wstring& text);
std::u16string RawData(const std::wstring& text);
void* RawCopy(const std::wstring& text);
void* RawCopy(const wchar_t* text);
// size / 2 code units; a non-positive size or null bytes give an empty text.
void RawToValue(std::wstring& value, const void* bytes, int32_t size);
void ValueToRaw(const std::wstring& value, void*& bytes, int32_t& size);

int32_t RawSize(const MpBlob& blob);
const void* RawData(const MpBlob& blob);
void* RawCopy(const MpBlob& blob);
// The blob is cleared, then holds a copy of the bytes.
void RawToValue(MpBlob& value, const void* bytes, int32_t size);
void ValueToRaw(const MpBlob& value, void*& bytes, int32_t& size);

} // namespace qx
