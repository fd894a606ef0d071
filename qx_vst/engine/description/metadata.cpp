/*
 * Gives parameter metadata its raw form: maps parameter fields to datatypes and byte sizes, and
 * moves enum lists and file extensions between wide strings and UTF-16 byte blocks. Raw writes
 * decode the bytes and go through the text setters, which store first and then call
 * OnMetaDataChanged, so an override already sees the new text. Raw reads hand out a malloc block
 * that the caller frees. The value limits of an enum are worked out from the list text on each
 * call.
 */
#include "qx_vst/engine/description/metadata.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/archive/text_encoding.h"

namespace qx {

int32_t ParameterFieldDatatype(int32_t field)
{
    switch (field)
    {
    case PF_SHORT_NAME:
    case PF_LONG_NAME:
    case PF_MENU_ITEMS:
    case PF_ENUM_LIST:
    case PF_FILE_EXTENSION:
    case PF_AUTOMATION_SYSEX: return DT_TEXT;
    case PF_MENU_SELECTION:
    case PF_AUTOMATION:
    case PF_HOST_AUTOMATION_INDEX: return DT_INT;
    case PF_IGNORE_PROGRAM_CHANGE:
    case PF_PRIVATE:
    case PF_GRAB:
    case PF_HOST_BOUND: return DT_BOOL;
    case PF_NORMALIZED: return DT_FLOAT;
    default: return -1;
    }
}

// The sizes follow the datatypes above: 4 bytes for DT_INT and DT_FLOAT, 1 for DT_BOOL.
// PF_FILE_EXTENSION reports 0, while the other text fields fall through to -1.
int32_t ParameterFieldSdk2Size(int32_t field)
{
    switch (field)
    {
    case PF_FILE_EXTENSION: return 0;
    case PF_MENU_SELECTION:
    case PF_AUTOMATION:
    case PF_HOST_AUTOMATION_INDEX:
    case PF_NORMALIZED: return 4;
    case PF_IGNORE_PROGRAM_CHANGE:
    case PF_PRIVATE:
    case PF_GRAB:
    case PF_HOST_BOUND: return 1;
    default: return -1;
    }
}

namespace {
// The size counts bytes, and an odd last byte is dropped: 7 bytes give 3 units and copy 6. Copying
// with memcpy puts no alignment demand on the data.
std::wstring TextFromUtf16Bytes(const void* data, int32_t size)
{
    if (!data || size < 2)
        return {};
    std::u16string units((size_t)size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    return FromUtf16(units);
}

// Writes no terminator: "abc" gives 6 bytes. Empty text and a failed malloc both leave null with
// size 0, so pointer and size always agree.
void TextToMallocUtf16(const std::wstring& text, void** data, int32_t* size)
{
    const std::u16string units = ToUtf16(text);
    *size = (int32_t)(units.size() * 2);
    *data = nullptr;
    if (*size == 0)
        return;
    *data = std::malloc((size_t)*size);
    if (!*data)
    {
        *size = 0;
        return;
    }
    std::memcpy(*data, units.data(), (size_t)*size);
}
} // namespace

void MetaData_enum::setText(const std::wstring& text)
{
    // Equal text ends here, so an OnMetaDataChanged override that sets the same text again does
    // not recurse.
    if (text == enumList)
        return;
    enumList = text;
    OnMetaDataChanged();
}

void MetaData_enum::SetFieldRaw(int32_t field, const void* data, int32_t size)
{
    if (field == PF_ENUM_LIST)
        setText(TextFromUtf16Bytes(data, size));
}

void MetaData_enum::GetFieldRaw(int32_t field, void** data, int32_t* size) const
{
    *data = nullptr;
    *size = 0;
    if (field == PF_ENUM_LIST)
        TextToMallocUtf16(enumList, data, size);
}

int32_t MetaData_enum::NormalizedToValue(float normalised) const
{
    return EnumValueFromNormalised(enumList, normalised);
}

float MetaData_enum::ValueToNormalized(int32_t value) const { return EnumValueToNormalised(enumList, value); }

int32_t MetaData_enum::getMinimum() const
{
    EnumListIterator it(enumList);
    // A range may run downwards, so the smaller bound is picked instead of trusting the first.
    if (it.isRange())
        return std::min(it.lowerBound(), it.upperBound());
    int32_t lo = INT32_MAX;
    for (it.First(); !it.isDone(); it.Next())
        lo = std::min(lo, it.value());
    return lo == INT32_MAX ? 0 : lo;
}

int32_t MetaData_enum::getMaximum() const
{
    EnumListIterator it(enumList);
    if (it.isRange())
        return std::max(it.lowerBound(), it.upperBound());
    int32_t hi = INT32_MIN;
    // Tells an empty list from one whose largest value really is INT32_MIN.
    bool any = false;
    for (it.First(); !it.isDone(); it.Next())
    {
        hi = std::max(hi, it.value());
        any = true;
    }
    return any ? hi : 0;
}

void MetaData_filename::SetFieldRaw(int32_t field, const void* data, int32_t size)
{
    if (field == PF_FILE_EXTENSION)
        setExtension(TextFromUtf16Bytes(data, size));
}

void MetaData_filename::GetFieldRaw(int32_t field, void** data, int32_t* size) const
{
    *data = nullptr;
    *size = 0;
    if (field == PF_FILE_EXTENSION)
        TextToMallocUtf16(extension, data, size);
}

void MetaData_filename::setExtension(const std::wstring& text)
{
    // Unlike the enum setter there is no comparison, so storing the same extension again still
    // notifies.
    extension = text;
    OnMetaDataChanged();
}

} // namespace qx
