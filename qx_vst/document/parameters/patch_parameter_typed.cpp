// The typed patch parameters: PatchParameter<T, MetaData> over the value
// types and metadata the datatypes use, and making one from a parameter
// description.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/parameters/patch_parameter_bytes.h"
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/parameters/patch_storage.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/archive/archive.h"

namespace qx {

using namespace parameter_bytes;

// --- PatchParameter<T, MetaData> ----------------------------------------------

namespace {

// Ranged parameters start at 0 to 10, so they have a usable span before a range is set or loaded.
// Other metadata starts as its own default constructor leaves it.
template <typename M> M DefaultMetaData()
{
    if constexpr (std::is_same_v<M, MetaData_ranged<float>>)
        return M(0.0f, 10.0f);
    else if constexpr (std::is_same_v<M, MetaData_ranged<int32_t>>)
        return M(0, 10);
    else
        return M();
}

// True for the two metadata types with a minimum and a maximum; the methods below use it to
// compile range code only where those members exist.
template <typename M>
constexpr bool kRanged =
    std::is_same_v<M, MetaData_ranged<float>> || std::is_same_v<M, MetaData_ranged<int32_t>>;

// Prints with %g first, which drops trailing zeros, and prints again with %f if that gave an
// exponent. With a negative precision, meaning 6 digits, 0.5 stays "0.5", while 1e7 first gives
// "1e+07" and then "10000000.000000". The precision counts significant digits in the first form
// and decimals in the second.
std::string FormatValueText(float v, int32_t precision)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*g", precision < 0 ? 6 : precision, (double)v);
    if (std::strchr(buf, 'e') || std::strchr(buf, 'E'))
        std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision, (double)v);
    return buf;
}

} // namespace

template <typename T, typename M>
PatchParameter<T, M>::PatchParameter() : PatchParameter_base(), M(DefaultMetaData<M>())
{
}

// Only the default value is taken from the description here. Enum lists and file extensions are
// filled in by CreatePatchParameter once the object exists.
template <typename T, typename M>
PatchParameter<T, M>::PatchParameter(CUG* owner, const ParameterDescription& d)
    : PatchParameter_base(owner, d), M(DefaultMetaData<M>()),
      default_(ParameterValueTraits<T>::parse(d.defaultText))
{
}

// The value type decides first. int32_t serves both plain integers and enums, so there the
// metadata type picks between 0 and 8.
template <typename T, typename M> int32_t PatchParameter<T, M>::getDatatype() const
{
    if constexpr (std::is_same_v<T, float>)
        return 6;
    else if constexpr (std::is_same_v<T, bool>)
        return 4;
    else if constexpr (std::is_same_v<T, std::wstring>)
        return 1;
    else if constexpr (std::is_same_v<T, MpBlob>)
        return 10;
    else if constexpr (std::is_same_v<M, MetaData_enum>)
        return 0;
    else
        return 8;
}

template <typename T, typename M> int32_t PatchParameter<T, M>::getFieldCount() const
{
    switch (getDatatype())
    {
    case DT_INT: return 24;
    case DT_ENUM: return 21;
    case DT_FLOAT: return 22;
    case DT_BOOL: return 23;
    case DT_TEXT: return 20;
    default: return 28;
    }
}

template <typename T, typename M> bool PatchParameter<T, M>::isVariableSize() const
{
    return std::is_same_v<T, std::wstring> || std::is_same_v<T, MpBlob>;
}

// -1 marks a type whose length varies; setValueRaw relies on the sign to accept a default of any
// length.
template <typename T, typename M> int32_t PatchParameter<T, M>::getFixedValueSize() const
{
    if constexpr (std::is_same_v<T, bool>)
        return 1;
    else if constexpr (std::is_same_v<T, std::wstring> || std::is_same_v<T, MpBlob>)
        return -1;
    else
        return 4;
}

template <typename T, typename M> std::vector<uint8_t> PatchParameter<T, M>::getDefaultBytes() const
{
    return ParameterValueTraits<T>::bytes(default_);
}

// Clamps an encoded value in place; types without a range pass through unchanged.
template <typename T, typename M> void PatchParameter<T, M>::LimitToRange(std::vector<uint8_t>& bytes) const
{
    if constexpr (kRanged<M>)
    {
        if (bytes.size() < 4)
            return;
        // The ends may be stored in reverse, and std::clamp requires low <= high. With minimum 10
        // and maximum 0, a value of 12 becomes 10.
        const T lo = std::min(this->minimum, this->maximum);
        const T hi = std::max(this->minimum, this->maximum);
        T v = ParameterValueTraits<T>::from(bytes.data(), (int32_t)bytes.size());
        if constexpr (std::is_same_v<T, float>)
            if (std::isnan(v))
                v = lo;
        bytes = ParameterValueTraits<T>::bytes(std::clamp(v, lo, hi));
    }
}

// An enum's value and default travel as plain integers in the field protocol, although getDatatype
// still reports the enum type. Metadata fields get their type from the metadata class, and the
// rest from the common table.
template <typename T, typename M> int32_t PatchParameter<T, M>::fieldDatatype(int32_t field) const
{
    if (field == PF_VALUE || field == PF_DEFAULT)
        return std::is_same_v<M, MetaData_enum> ? DT_INT : getDatatype();
    if (field >= PF_RANGE_MINIMUM && field <= PF_FILE_EXTENSION)
        return M::getFieldType(field);
    return ParameterFieldDatatype(field);
}

template <typename T, typename M>
void PatchParameter<T, M>::setValueRaw(int32_t field, const void* data, int32_t size, int32_t voice,
                                       int32_t program)
{
    // Only the default and the metadata fields are handled here. Everything else, the value itself
    // included, goes to the base class, which also does whatever follows from the change, so this
    // method must return at once.
    if (field < PF_RANGE_MINIMUM || (field > PF_FILE_EXTENSION && field != PF_DEFAULT))
    {
        PatchParameter_base::setValueRaw(field, data, size, voice, program);
        return;
    }
    if (size < 0 || (size > 0 && !data))
        return;
    if (field == PF_DEFAULT)
    {
        // A fixed-size type takes a new default only when the size matches exactly: four bytes for
        // a float, one for a bool. Text and blobs take any length, and zero bytes give an empty
        // default.
        if (getFixedValueSize() < 0 || size == getFixedValueSize())
            default_ = ParameterValueTraits<T>::from(data, size);
    }
    else
    {
        if constexpr (kRanged<M>)
        {
            if (size >= 4 && (field == PF_RANGE_MINIMUM || field == PF_RANGE_MAXIMUM))
            {
                using V = decltype(M::minimum);
                V v;
                // Copied rather than read through a cast pointer, as the incoming bytes need not
                // be aligned for V.
                std::memcpy(&v, data, 4);
                (field == PF_RANGE_MINIMUM ? M::minimum : M::maximum) = v;
            }
        }
        else if constexpr (std::is_same_v<M, MetaData_enum> || std::is_same_v<M, MetaData_filename>)
            M::SetFieldRaw(field, data, size);
        SendMetaData();
        NotifyValueChanged(field, 0);
    }
    // A write to a program other than the one in effect is not fanned out. -1 stands for the
    // program in effect, so it passes.
    if (getHost() && (program == -1 || program == effectiveProgram(-1)))
        getHost()->FanOut(*this, field, voice, data, size);
}

// Returns false with out empty when the field belongs to another kind of metadata, such as an enum
// list asked of a float parameter. getSize relies on that result to tell a missing field from an
// empty one.
template <typename T, typename M>
bool PatchParameter<T, M>::getValueRaw(int32_t field, int32_t voice, int32_t program,
                                       std::vector<uint8_t>& out) const
{
    out.clear();
    if (field == PF_DEFAULT)
    {
        out = getDefaultBytes();
        return true;
    }
    if (field < PF_RANGE_MINIMUM || field > PF_FILE_EXTENSION)
        return PatchParameter_base::getValueRaw(field, voice, program, out);
    if constexpr (kRanged<M>)
    {
        if (field == PF_RANGE_MINIMUM || field == PF_RANGE_MAXIMUM)
        {
            const auto v = field == PF_RANGE_MINIMUM ? M::minimum : M::maximum;
            out.resize(4);
            std::memcpy(out.data(), &v, 4);
            return true;
        }
    }
    else if constexpr (std::is_same_v<M, MetaData_enum>)
    {
        if (field == PF_ENUM_LIST)
        {
            out = TextBytes(M::getText());
            return true;
        }
    }
    else if constexpr (std::is_same_v<M, MetaData_filename>)
    {
        if (field == PF_FILE_EXTENSION)
        {
            out = TextBytes(M::getText());
            return true;
        }
    }
    return false;
}

template <typename T, typename M>
int32_t PatchParameter<T, M>::getSize(int32_t field, int32_t voice, int32_t program) const
{
    if (field == PF_DEFAULT || (field >= PF_RANGE_MINIMUM && field <= PF_FILE_EXTENSION))
    {
        std::vector<uint8_t> bytes;
        // A field the parameter does not have reports -1, except the file extension, which reports
        // 0. An existing but empty text field also reports 0.
        if (!getValueRaw(field, voice, program, bytes))
            return field == PF_FILE_EXTENSION ? 0 : -1;
        return (int32_t)bytes.size();
    }
    return PatchParameter_base::getSize(field, voice, program);
}

// The program is resolved through effectiveProgram, so -1 can be passed for the one in effect.
// With nothing in the store the result is T{}, not the parameter's default.
template <typename T, typename M> T PatchParameter<T, M>::getValue(int32_t voice, int32_t program) const
{
    std::vector<uint8_t> bytes;
    if (!readStore(voice, effectiveProgram(program), bytes))
        return T{};
    return ParameterValueTraits<T>::from(bytes.data(), (int32_t)bytes.size());
}

// Encodes the value and sends it down the same path as a raw field write, so typed and untyped
// writes have the same effects.
template <typename T, typename M>
void PatchParameter<T, M>::setValue(const T& value, int32_t voice, int32_t program)
{
    const std::vector<uint8_t> bytes = ParameterValueTraits<T>::bytes(value);
    setValueRaw(PF_VALUE, bytes.data(), (int32_t)bytes.size(), voice, program);
}

// Ranged metadata takes eight bytes, minimum before maximum, which is the order SendMetaData uses
// for floats as well. Parameters without metadata write nothing, so a reader must know the
// parameter's type.
template <typename T, typename M> void PatchParameter<T, M>::WriteMetaData(my_output_stream& stream) const
{
    if constexpr (kRanged<M>)
    {
        stream.Write(&this->minimum, 4);
        stream.Write(&this->maximum, 4);
    }
    else if constexpr (std::is_same_v<M, MetaData_enum> || std::is_same_v<M, MetaData_filename>)
        stream.WriteText(M::getText());
}

template <typename T, typename M> void PatchParameter<T, M>::SendMetaData()
{
    // The int range reaches the twin when it is configured; only float and
    // enum metadata follow a running DSP.
    if (!getHost())
        return;
    std::vector<uint8_t> payload;
    if constexpr (std::is_same_v<M, MetaData_ranged<float>>)
    {
        payload = FloatBytes(this->minimum);
        const std::vector<uint8_t> hi = FloatBytes(this->maximum);
        payload.insert(payload.end(), hi.begin(), hi.end());
    }
    else if constexpr (std::is_same_v<M, MetaData_enum>)
    {
        const std::vector<uint8_t> units = TextBytes(M::getText());
        // The prefix counts UTF-16 units, not bytes: a list of "a,b" takes 6 bytes and is
        // announced as 3.
        PutInt(payload, (int32_t)units.size() / 2);
        PutBytes(payload, units.data(), (int32_t)units.size());
    }
    else
        return;
    SendToDsp("meta", payload);
}

// Maps a position on the 0 to 1 scale to a value and writes it to voice 0 of the program in
// effect. Text and blob parameters have no such scale and return without a change.
template <typename T, typename M> void PatchParameter<T, M>::setNormalized(float x)
{
    T v{};
    if constexpr (std::is_same_v<M, MetaData_ranged<int32_t>>)
    {
        // The conversion to int32_t further down drops the fraction: with a range of 0 to 10, x =
        // 0.55 gives 5.5 and stores 5.
        const float f = (float)this->minimum + x * ((float)this->maximum - (float)this->minimum);
        // A value beyond int32 (or not a number) is clamped, not undefined.
        if (!(f > -2147483648.0f))
            v = INT32_MIN;
        else if (!(f < 2147483648.0f))
            v = INT32_MAX;
        else
            v = (int32_t)f;
    }
    else if constexpr (std::is_same_v<M, MetaData_ranged<float>>)
        // In double: a range wider than a float reaches (-3e38 .. 3e38) made
        // its span infinite and the bottom 0 * inf, not a number.
        v = (float)((double)this->minimum + (double)x * ((double)this->maximum - (double)this->minimum));
    else if constexpr (std::is_same_v<M, MetaData_enum>)
    {
        // An empty list has no value to choose, so the parameter keeps the one it has.
        EnumListIterator it(M::getText());
        it.First();
        if (it.isDone())
            return;
        v = EnumValueFromNormalised(M::getText(), x);
    }
    else if constexpr (std::is_same_v<T, bool>)
        v = x >= 0.5f;
    else
        return;
    // Taken before the write, because the write may itself change the program in effect. If it
    // does, the notification is skipped, as the value was written for the earlier program.
    const int32_t program = effectiveProgram(-1);
    setValue(v, 0, -1);
    if (effectiveProgram(-1) == program)
        NotifyValueChanged(PF_VALUE, 0);
}

// The way back from setNormalized. In a range of 0 to 10 a value of 2.5 gives 0.25; with the ends
// reversed it gives (2.5 - 10) / (0 - 10) = 0.75. Types without a scale give 0.
template <typename T, typename M>
float PatchParameter<T, M>::getNormalized(int32_t program, int32_t voice) const
{
    const T v = getValue(voice, program);
    if constexpr (kRanged<M>)
    {
        const double lo = this->minimum, hi = this->maximum;
        // Equal ends would divide by zero. The value is then treated as a switch: 1 above that
        // point, 0 at or below it.
        if (hi == lo)
            return (double)v > lo ? 1.0f : 0.0f;
        // The stored value may lie outside the current range, for instance after the range was
        // narrowed: 12 in 0 to 10 gives 1.2 and is clamped to 1.
        return std::clamp((float)(((double)v - lo) / (hi - lo)), 0.0f, 1.0f);
    }
    else if constexpr (std::is_same_v<M, MetaData_enum>)
        return EnumValueToNormalised(M::getText(), v);
    else if constexpr (std::is_same_v<T, bool>)
        return v ? 1.0f : 0.0f;
    else
        return 0.0f;
}

// Shows voice 0 of the program in effect. Enums go through their list to a name, and blobs give an
// empty text.
template <typename T, typename M> std::wstring PatchParameter<T, M>::getDisplayText() const
{
    const T v = getValue(0, -1);
    if constexpr (std::is_same_v<M, MetaData_ranged<int32_t>>)
        return IntToString(v);
    else if constexpr (std::is_same_v<M, MetaData_enum>)
        return EnumValueToText(M::getText(), v);
    else if constexpr (std::is_same_v<T, float>)
        return FloatToString(v, -1);
    else if constexpr (std::is_same_v<T, bool>)
        return v ? L"true" : L"false";
    else if constexpr (std::is_same_v<T, std::wstring>)
        return v;
    else
        return {};
}

// Unlike getDisplayText this gives enums as numbers and bools as 1 or 0. The program goes to
// readStore as given, without effectiveProgram, so callers pass an actual program number.
template <typename T, typename M>
std::string PatchParameter<T, M>::getValueText(int32_t voice, int32_t program, int32_t precision) const
{
    std::vector<uint8_t> bytes;
    readStore(voice, program, bytes);
    const T v = ParameterValueTraits<T>::from(bytes.data(), (int32_t)bytes.size());
    if constexpr (std::is_same_v<T, int32_t>)
        return std::to_string(v);
    else if constexpr (std::is_same_v<T, float>)
        return FormatValueText(v, precision);
    else if constexpr (std::is_same_v<T, bool>)
        return v ? "1" : "0";
    else if constexpr (std::is_same_v<T, std::wstring>)
    {
        const std::string text = ValueToNarrowText(v);
        // Text with a space is put in single quotes so that it stays one word: lead 1 becomes
        // 'lead 1'. Empty text comes back empty, while an empty blob is written as a pair of
        // quotes.
        return text.find(' ') != std::string::npos ? "'" + text + "'" : text;
    }
    else
        return v.getSize() > 0 ? ValueToNarrowText(v) : "''";
}

// Changes the default, not the stored values of any program. A blob cannot be parsed from text and
// keeps its default, but the notification is sent for it too.
template <typename T, typename M> void PatchParameter<T, M>::setValueFromText(const std::wstring& text)
{
    if constexpr (!std::is_same_v<T, MpBlob>)
        default_ = ParameterValueTraits<T>::parse(text);
    NotifyValueChanged(PF_DEFAULT, 0);
}

// Copies the metadata straight into the DSP-side object instead of sending a message. This is how
// an int range gets there, since SendMetaData sends none.
template <typename T, typename M>
void PatchParameter<T, M>::CopyRangeToDsp(dsp_patch_parameter_base& twin) const
{
    if constexpr (kRanged<M>)
    {
        // Passed as double, which holds every int32_t and every float exactly, so one setter
        // serves both types.
        twin.setRangeMinimum((double)this->minimum);
        twin.setRangeMaximum((double)this->maximum);
    }
    else if constexpr (std::is_same_v<M, MetaData_enum>)
        twin.setEnumList(M::getText());
    else if constexpr (std::is_same_v<M, MetaData_filename>)
    {
        // The extension is reached through the metadata class rather than the common twin type. A
        // twin without that class is left as it is.
        if (auto* f = dynamic_cast<MetaData_filename*>(&twin))
            f->setExtension(M::getText());
    }
}

// The base part comes first, then the metadata, in the same order for loading and storing: minimum
// before maximum, or a single string.
template <typename T, typename M> void PatchParameter<T, M>::Serialize(Archive& ar, int32_t version)
{
    PatchParameter_base::Serialize(ar, version);
    // Archives below this version hold no metadata at this point, so reading on would consume
    // whatever follows. The parameter keeps the metadata it already has. Storing is not subject to
    // the check and includes the metadata.
    if (ar.IsLoading() && version < 111000)
        return;
    if constexpr (kRanged<M>)
    {
        if (ar.IsStoring())
            ar << this->minimum << this->maximum;
        else
            ar >> this->minimum >> this->maximum;
    }
    else if constexpr (std::is_same_v<M, MetaData_enum>)
    {
        if (ar.IsStoring())
            ar.WriteString(M::getText());
        else
            this->enumList = ar.ReadString();
    }
    else if constexpr (std::is_same_v<M, MetaData_filename>)
    {
        if (ar.IsStoring())
            ar.WriteString(M::getText());
        else
            this->extension = ar.ReadString();
    }
}

// The template's methods are defined in this source file, so other sources can link only against
// the combinations instantiated here. A new pairing of value and metadata needs its own line.
template class PatchParameter<int32_t, MetaData_ranged<int32_t>>;
template class PatchParameter<int32_t, MetaData_enum>;
template class PatchParameter<float, MetaData_ranged<float>>;
template class PatchParameter<bool, MetaData_none>;
template class PatchParameter<std::wstring, MetaData_filename>;
template class PatchParameter<MpBlob, MetaData_none>;

// Picks the concrete class by datatype and returns null for one it does not know, so callers must
// check the result. The caller owns the parameter.
std::unique_ptr<PatchParameter_base> CreatePatchParameter(CUG* owner, const ParameterDescription& d)
{
    std::unique_ptr<PatchParameter_base> p;
    switch (d.datatype)
    {
    case DT_INT: p = std::make_unique<PatchParameter_int>(owner, d); break;
    case DT_ENUM: p = std::make_unique<PatchParameter_enum>(owner, d); break;
    case DT_FLOAT: p = std::make_unique<PatchParameter_float>(owner, d); break;
    case DT_BOOL: p = std::make_unique<PatchParameter_bool>(owner, d); break;
    case DT_TEXT: p = std::make_unique<PatchParameter_text>(owner, d); break;
    case DT_BLOB: p = std::make_unique<PatchParameter_blob>(owner, d); break;
    default: return nullptr;
    }
    // Only enums and text take the description's metadata string, as their list or extension; the
    // other types ignore it, and ranged ones keep 0 to 10 for now. The string goes directly to the
    // metadata object, so setValueRaw's message to the DSP and its notification do not take place
    // during construction.
    if (!d.metadata.empty())
    {
        if (auto* e = dynamic_cast<PatchParameter_enum*>(p.get()))
            e->metadata().setText(d.metadata);
        else if (auto* t = dynamic_cast<PatchParameter_text*>(p.get()))
            t->metadata().setExtension(d.metadata);
    }
    return p;
}

} // namespace qx
