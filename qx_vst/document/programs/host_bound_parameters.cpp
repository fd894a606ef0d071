/*
 * Shows state that lives in the patch manager as patch parameters, so that GUI pins can read and
 * write it. A write comes in as raw bytes through setValueRaw, is decoded to an int32 or a string
 * and goes to the subclass's setHostValue; what getHostValue then answers is fanned out to the
 * pins. No value is cached here, so without a host a read gives 0 or an empty string and a value
 * write has no effect. The factory near the end makes the kinds a container needs, and three of
 * them are also registered under ids for the project loader.
 */
#include "qx_vst/document/programs/host_bound_parameters.h"

#include <algorithm>
#include <cstring>

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/platform/archive/text_encoding.h"

namespace qx {

namespace {

// Tells the ranged metadata from the two text-carrying kinds at compile time, so that members such
// as minimum are named only where the base class has them.
template <typename M> constexpr bool kRanged = std::is_same_v<M, MetaData_ranged<int32_t>>;

std::vector<uint8_t> Utf16Bytes(const std::wstring& text) { return ToUtf16LeBytes(text); }

// A size of zero or less gives an empty string without touching the pointer, which may then be
// null.
std::wstring FromUtf16Bytes(const void* data, int32_t size)
{
    return size > 0 ? FromUtf16LeBytes(data, (size_t)size) : std::wstring();
}

// Text becomes UTF-16LE bytes; any other type is copied as its first four bytes in the machine's
// own order. That fits int32_t, the only other type the instantiations below use.
template <typename T> std::vector<uint8_t> HostBytes(const T& v)
{
    if constexpr (std::is_same_v<T, std::wstring>)
        return Utf16Bytes(v);
    else
    {
        std::vector<uint8_t> out(4);
        std::memcpy(out.data(), &v, 4);
        return out;
    }
}

// The 0 to 10 range is just a start: both ranged classes below set their own limits in their
// constructors.
template <typename M> M HostMetaData()
{
    if constexpr (kRanged<M>)
        return M(0, 10);
    else
        return M();
}

} // namespace

template <typename T, typename M>
PatchParameter_host<T, M>::PatchParameter_host() : PatchParameter_base(), M(HostMetaData<M>())
{
}

template <typename T, typename M> int32_t PatchParameter_host<T, M>::fieldDatatype(int32_t field) const
{
    if (field == PF_VALUE || field == PF_DEFAULT)
        return std::is_same_v<T, std::wstring> ? DT_TEXT : DT_INT;
    // Relies on the range, list and extension fields having consecutive numbers; setValueRaw and
    // getSize use the same test.
    if (field >= PF_RANGE_MINIMUM && field <= PF_FILE_EXTENSION)
        return M::getFieldType(field);
    return ParameterFieldDatatype(field);
}

template <typename T, typename M>
void PatchParameter_host<T, M>::setValueRaw(int32_t field, const void* data, int32_t size, int32_t voice,
                                            int32_t program)
{
    // PF_SHORT_NAME and PF_DEFAULT are claimed from the base class but match no storing branch
    // below, so their bytes are only passed on to the pins.
    const bool own = field == PF_VALUE || field == PF_SHORT_NAME || field == PF_DEFAULT ||
                     (field >= PF_RANGE_MINIMUM && field <= PF_FILE_EXTENSION);
    if (!own)
    {
        PatchParameter_base::setValueRaw(field, data, size, voice, program);
        return;
    }
    // A null pointer is accepted with size 0, which is how an empty text arrives.
    if (size < 0 || (size > 0 && !data))
        return;
    if (field == PF_VALUE)
    {
        // An integer needs at least four bytes. A shorter one is not applied, but the pins are
        // still sent the current value further down.
        if constexpr (std::is_same_v<T, std::wstring>)
            setHostValue(FromUtf16Bytes(data, size));
        else if (size >= 4)
        {
            int32_t v;
            std::memcpy(&v, data, 4);
            setHostValue(v);
        }
    }
    else if (field == PF_RANGE_MINIMUM || field == PF_RANGE_MAXIMUM)
    {
        // The test must be if constexpr: the text metadata has no minimum or maximum, and a plain
        // if would not compile for it.
        if constexpr (kRanged<M>)
            if (size >= 4)
                std::memcpy(field == PF_RANGE_MINIMUM ? &this->minimum : &this->maximum, data, 4);
    }
    else if (field == PF_ENUM_LIST || field == PF_FILE_EXTENSION)
    {
        if constexpr (!kRanged<M>)
            M::SetFieldRaw(field, data, size);
    }
    // Before a host is attached there are no pins to tell, yet the metadata stored above is kept.
    if (!getHost())
        return;
    if (field == PF_VALUE)
    {
        // What the host kept, not what was asked: a refused program (or a
        // cleaned name) goes back to every pin as it stands.
        const std::vector<uint8_t> kept = HostBytes<T>(getHostValue());
        getHost()->FanOut(*this, field, voice, kept.data(), (int32_t)kept.size());
        return;
    }
    getHost()->FanOut(*this, field, voice, data, size);
}

template <typename T, typename M>
bool PatchParameter_host<T, M>::getValueRaw(int32_t field, int32_t voice, int32_t program,
                                            std::vector<uint8_t>& out) const
{
    out.clear();
    switch (field)
    {
    case PF_VALUE: out = HostBytes<T>(getHostValue()); return true;
    case PF_RANGE_MINIMUM:
    case PF_RANGE_MAXIMUM:
        if constexpr (kRanged<M>)
        {
            out = HostBytes<int32_t>(field == PF_RANGE_MINIMUM ? this->minimum : this->maximum);
            return true;
        }
        return false;
    case PF_ENUM_LIST:
    case PF_FILE_EXTENSION:
        if constexpr (!kRanged<M>)
        {
            // The metadata must hold the field as text, and the field must suit the class: the
            // enum list comes from the enum metadata, the extension from the filename metadata.
            // Asking a filename parameter for PF_ENUM_LIST compares false with true and fails.
            if (M::getFieldType(field) == 1 &&
                (field == PF_FILE_EXTENSION) == std::is_same_v<M, MetaData_filename>)
            {
                out = Utf16Bytes(M::getText());
                return true;
            }
        }
        return false;
    // There is no default value to report; getSize answers -1 for the same field.
    case PF_DEFAULT: return false;
    case PF_HOST_BOUND: out = {1}; return true;
    default: return PatchParameter_base::getValueRaw(field, voice, program, out);
    }
}

template <typename T, typename M>
int32_t PatchParameter_host<T, M>::getSize(int32_t field, int32_t voice, int32_t program) const
{
    if (field == PF_VALUE || (field >= PF_RANGE_MINIMUM && field <= PF_FILE_EXTENSION))
    {
        // The size is found by building the value, so for the program list each call puts the
        // whole text together.
        std::vector<uint8_t> bytes;
        // A missing file extension counts as empty, size 0, while other fields that cannot be read
        // give -1, such as a range limit asked of a text parameter.
        if (!getValueRaw(field, voice, program, bytes))
            return field == PF_FILE_EXTENSION ? 0 : -1;
        return (int32_t)bytes.size();
    }
    if (field == PF_DEFAULT)
        return -1;
    return PatchParameter_base::getSize(field, voice, program);
}

template <typename T, typename M> void PatchParameter_host<T, M>::ReadValues(my_input_stream& stream)
{
    T value{};
    if constexpr (std::is_same_v<T, std::wstring>)
    {
        // These four bytes are the count in front of the text; a stream without them leaves the
        // host as it was.
        if (!stream.canRead(4))
            return;
        stream >> value;
    }
    else
    {
        if (!stream.canRead(4))
            return;
        stream >> value;
    }
    // The flag is up for the whole call, so everything setHostValue sets off runs with it raised.
    // It has to be lowered after the call, not before.
    applyingDspValues = 1;
    setHostValue(value);
    applyingDspValues = 0;
}

template <typename T, typename M>
void PatchParameter_host<T, M>::WriteHostValue(my_output_stream& stream) const
{
    stream << getHostValue();
}

// The template's members are defined in this source file, so each pair of types in use must be
// instantiated here. A new class with another pair fails to link until it gets its own line.
template class PatchParameter_host<int32_t, MetaData_enum>;
template class PatchParameter_host<int32_t, MetaData_ranged<int32_t>>;
template class PatchParameter_host<std::wstring, MetaData_filename>;

// --- the five classes -----------------------------------------------------------

PatchParameter_host_PatchCommands::PatchParameter_host_PatchCommands()
{
    name_ = L"Patch Commands";
    // Through the interface, so that a manager already attached hears of it.
    const std::vector<uint8_t> list = Utf16Bytes(L"Copy Patch=1,Load Inst,Save Inst,Load Bank,Save Bank");
    // Only the first entry carries a number and the others count on from it, so Save Bank is 5,
    // the upper limit that setHostValue checks.
    static_cast<IGuiHostParameter&>(*this).setValueRaw(PF_ENUM_LIST, 0, list.data(), (int32_t)list.size());
}

// The command is run, not kept: getHostValue stays 0, so after each command setValueRaw sends 0 to
// the pins. Numbers outside 1 to 5 run nothing.
void PatchParameter_host_PatchCommands::setHostValue(const int32_t& command)
{
    if (getHost() && command >= 1 && command <= 5)
        getHost()->RunPatchCommand(command);
}

PatchParameter_host_MidiChannelIn::PatchParameter_host_MidiChannelIn()
{
    name_ = L"Midi Channel In";
    minimum = 0;
    maximum = 16;
}

int32_t PatchParameter_host_MidiChannelIn::getHostValue() const
{
    return getHost() ? getHost()->getMidiChannel() : 0;
}

void PatchParameter_host_MidiChannelIn::setHostValue(const int32_t& channel)
{
    if (getHost())
        getHost()->setMidiChannel(channel);
}

PatchParameter_host_ProgramNamesList::PatchParameter_host_ProgramNamesList()
{
    name_ = L"Program Names List";
}

std::wstring PatchParameter_host_ProgramNamesList::getHostValue() const
{
    std::wstring list;
    if (!getHost())
        return list;
    const int32_t count = getHost()->getHostProgramCount();
    // Programs count from 0 but are shown from 1, and the last entry ends in a comma too: programs
    // A and B give "1:A,2:B,".
    for (int32_t i = 0; i < count; ++i)
        list += IntToString(i + 1) + L":" + getHost()->getProgramName(i) + L",";
    return list;
}

PatchParameter_host_Program::PatchParameter_host_Program()
{
    name_ = L"Program";
    minimum = 0;
    maximum = 127;
}

int32_t PatchParameter_host_Program::getHostValue() const
{
    return getHost() ? getHost()->getCurrentProgram() : 0;
}

void PatchParameter_host_Program::setHostValue(const int32_t& program)
{
    // The limit is the host's program count, not the maximum of 127 set above. With 16 programs a
    // request for 16 is refused and the pins get the current number back.
    if (getHost() && program >= 0 && program < getHost()->getHostProgramCount())
        getHost()->SetProgram(program);
}

void PatchParameter_host_Program::setNormalized(float x)
{
    const float f = x * 127.0f;
    // Clamped before the cast, because converting a float outside the int range is undefined. The
    // negated test also sends NaN to 0. An x of 0.5 gives 63.5 and so program 63; 1.0 gives 127,
    // which setHostValue still refuses if the host has fewer programs.
    const int32_t program = !(f > 0.0f) ? 0 : f >= 127.0f ? 127 : (int32_t)f;
    setHostValue(program);
}

PatchParameter_host_ProgramName::PatchParameter_host_ProgramName() { name_ = L"Program Name"; }

std::wstring PatchParameter_host_ProgramName::getHostValue() const
{
    // The patch manager takes -1 as its current program, both here and in setHostValue below.
    return getHost() ? getHost()->getProgramName(-1) : std::wstring();
}

void PatchParameter_host_ProgramName::setHostValue(const std::wstring& name)
{
    if (!getHost())
        return;
    // Names travel in comma-separated lists.
    std::wstring clean;
    for (wchar_t c : name)
        if (c != L'=' && c != L',')
            clean += c;
    getHost()->setProgramName(-1, clean);
}

std::unique_ptr<PatchParameter_base> CreateHostBoundParameter(int32_t type, CUG* owner,
                                                              const std::wstring& controlName)
{
    std::unique_ptr<PatchParameter_base> p;
    switch (type)
    {
    case HC_PATCH_COMMANDS: p = std::make_unique<PatchParameter_host_PatchCommands>(); break;
    case HC_MIDI_CHANNEL_IN: p = std::make_unique<PatchParameter_host_MidiChannelIn>(); break;
    case HC_PROGRAM_NAMES_LIST: p = std::make_unique<PatchParameter_host_ProgramNamesList>(); break;
    case HC_PROGRAM: p = std::make_unique<PatchParameter_host_Program>(); break;
    case HC_PROGRAM_NAME: p = std::make_unique<PatchParameter_host_ProgramName>(); break;
    // Unknown types leave before any field is set on the null pointer.
    default: return nullptr;
    }
    p->setOwner(owner);
    p->hostControl = type;
    p->hostControlName = controlName;
    // Private and not stored keep it out of the parameters offered to the host and out of the host
    // chunk. The host itself is not set here; the caller must call setHost before the parameter
    // shows anything.
    p->privateFlag = 1;
    p->storedInPatches = 0;
    return p;
}

namespace {
template <typename P> PatchParameter_base* Make() { return new P(); }
// The constant exists for its initializer, which registers the kinds at program start. The numbers
// are the ids the project loader reads in front of each record, so changing one would make stored
// projects create the wrong kind or none. The first failed registration stops those after it.
[[maybe_unused]] const bool kRegistered =
    PatchParameterRegistry::Register(25, &Make<PatchParameter_host_Program>) &&
    PatchParameterRegistry::Register(26, &Make<PatchParameter_host_ProgramName>) &&
    PatchParameterRegistry::Register(27, &Make<PatchParameter_host_ProgramNamesList>);
} // namespace

} // namespace qx
