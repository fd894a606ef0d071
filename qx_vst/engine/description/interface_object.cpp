/*
 * Describes a plug: its direction, datatype, name, default text, metadata and flags, filled by a
 * constructor or read from an archive. Most questions are answered for the IPlug passed in, by
 * combining that plug's state with the flags and metadata held here. The description is shared, so
 * the setters leave its fields alone and give the plug a decorator when its value is to differ.
 */
#include "qx_vst/engine/description/interface_object.h"

#include "qx_vst/engine/values/datatype_names.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/values/parameter_fields.h"
#include "qx_vst/engine/description/plug_description_decorators.h"
#include "qx_vst/engine/description/plug_description_iplug.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"

namespace qx {

namespace {
// Documents after this version store the host control as its id, not its name.
constexpr int32_t kLastVersionWithHostControlNames = 120259;

// Building a std::wstring from a null pointer is undefined, so null becomes an empty text.
std::wstring Text(const wchar_t* t) { return t ? std::wstring(t) : std::wstring(); }
} // namespace

const ArchiveClass InterfaceObject::kArchiveClass("InterfaceObject", 1, &InterfaceObject::CreateObject);

InterfaceObject::InterfaceObject() = default;

ArchiveObject* InterfaceObject::CreateObject() { return new InterfaceObject(); }

InterfaceObject::InterfaceObject(void* valueVariable, const wchar_t* name, int32_t direction,
                                 int32_t datatype, const wchar_t* defaultText, const wchar_t* metadata,
                                 uint32_t flags, const wchar_t* notes, float** bufferVariable)
    : bufferVariable_(bufferVariable), direction_(direction), notes_(Text(notes)), name_(Text(name)),
      defaultText_(Text(defaultText)), metadata_(Text(metadata)), flags_(flags), datatype_(datatype),
      valueVariable_(valueVariable)
{
    applyAudioInputRule();
    // With this flag set, the plug's name is also the name of the host control to look up.
    if (has(IO_HOST_CONTROL))
        hostControl_ = HostControlFromName(name_);
}

InterfaceObject::InterfaceObject(int32_t pinId, const InternalPin& pin)
    : direction_(pin.direction), name_(Text(pin.name)), defaultText_(Text(pin.defaultText)),
      metadata_(Text(pin.metadata)), flags_(pin.flags), datatype_(pin.datatype), pinId_(pinId)
{
    // The note serves only to pick a parameter field and is not kept in notes_. Just these two
    // exact texts count; with any other, parameterField_ keeps its initial value.
    const std::wstring note = Text(pin.note);
    if (!note.empty() && note[0] == L'{')
    {
        if (note == L"{FT_SHORT_NAME}")
            parameterField_ = PF_SHORT_NAME;
        else if (note == L"{FT_ENUM_LIST}")
            parameterField_ = PF_ENUM_LIST;
    }
    applyAudioInputRule();
}

// The host control comes from the pin's own hostControlName, whatever IO_HOST_CONTROL says, unlike
// the constructor that looks up the plug's name.
InterfaceObject::InterfaceObject(int32_t pinId, const XmlPin& pin)
    : direction_(pin.direction), name_(pin.name), defaultText_(pin.defaultText), metadata_(pin.metadata),
      flags_(pin.flags), datatype_(pin.datatype), pinId_(pinId),
      hostControl_(HostControlFromName(pin.hostControlName))
{
    applyAudioInputRule();
}

// An audio input that states neither rate flag becomes an audio-rate input; IO_LINEAR_INPUT opts
// out. It reads direction, datatype and flags, so constructors call it once those are set.
void InterfaceObject::applyAudioInputRule()
{
    if (direction_ == DR_IN && datatype_ == DT_FSAMPLE && !has(IO_AUDIO_RATE_INPUT) && !has(IO_LINEAR_INPUT))
        flags_ |= IO_AUDIO_RATE_INPUT;
}

// Only reads. The order of the fields is the stored format, so moving one would make existing
// documents load wrongly.
void InterfaceObject::Serialize(Archive& ar)
{
    int32_t flags = 0;
    ar >> direction_ >> name_ >> defaultText_ >> metadata_ >> flags >> datatype_ >> pinId_ >> parameterId_ >>
        parameterField_;
    flags_ = (uint32_t)flags;
    // Version 120259 still holds a name and 120260 an id. Each branch must consume its own form,
    // or whatever follows in the archive is read from the wrong place.
    if (ar.getDocumentVersion() > kLastVersionWithHostControlNames)
        ar >> hostControl_;
    else
        hostControl_ = HostControlFromName(ar.ReadString());
    // These point at variables in memory, which an archive cannot hold, so a loaded description
    // has none attached.
    valueVariable_ = nullptr;
    bufferVariable_ = nullptr;
}

Archive& operator>>(Archive& ar, InterfaceObject*& description)
{
    description = ar.ReadObjectAs<InterfaceObject>();
    return ar;
}

// --- composite rules ---

bool InterfaceObject::testPinRule0(IPlug* plug) const
{
    if (plug->getDatatype() == DT_MIDI)
        return false;
    // The direction test is reversed for an SDK2 plug: there an input fails and other directions
    // pass. IO_FLAG_0x20 admits either direction, but not a local or spare plug.
    const bool side = plug->isSdk2Plug() ? plug->getDirection() != DR_IN : plug->getDirection() == DR_IN;
    return !plug->getLocalFlag() && !plug->isSpareAutoDuplicate() && (side || has(IO_FLAG_0x20));
}

bool InterfaceObject::isAutoRenameActive(IPlug* plug) const
{
    return plug->isAutoRename() && !plug->isSpareAutoDuplicate();
}

bool InterfaceObject::testPinRule2(IPlug* plug) const
{
    // The only plug refused is a wired input that is neither DT_FSAMPLE nor DT_MIDI: a DT_ENUM
    // input passes without wires and fails with one.
    const int32_t dt = plug->getDatatype();
    if (plug->getWireCount() == 0 || dt == DT_FSAMPLE || dt == DT_MIDI)
        return true;
    return plug->getDirection() == DR_OUT;
}

bool InterfaceObject::isEmptyAutoDuplicate(IPlug* plug) const
{
    return plug->isAutoDuplicate() && plug->getWireCount() == 0;
}

// The state ends with the first wire: an auto-duplicating plug with a wire count of 1 is no longer
// spare.
bool InterfaceObject::isSpareAutoDuplicate(IPlug* plug) const
{
    return plug->isAutoDuplicate() && plug->getWireCount() == 0;
}

bool InterfaceObject::testPinRule5(IPlug* plug) const
{
    // An input not wired to a DSP module passes outright; other plugs need one of the flags tested
    // here.
    if (plug->getDirection() != DR_IN || plug->isWiredToDspModule())
        return plug->hasFlags0x8400() || has(IO_FLAG_0x20);
    return true;
}

bool InterfaceObject::testPinRule7(IPlug* plug) const
{
    // Must come first: a plug with a wire passes even when it is minimised, private or otherwise
    // ruled out below.
    if (plug->getWireCount() > 0)
        return true;
    if (has(IO_FLAG_0x1000) && plug->isOwnerContainerOptionSet())
        return false;
    return !plug->isMinimised() && !plug->getLocalFlag() && !plug->isPrivate() && !has(IO_NO_AUTOMATION);
}

bool InterfaceObject::isAutoEnumList(IPlug* plug) const
{
    if (plug->getDatatype() != DT_ENUM)
        return false;
    // A GUI plug marks an automatic list by flag, other plugs by metadata that is exactly this
    // text.
    if (plug->isGuiPlug())
        return has(IO_AUTO_ENUM_LIST);
    return metadata_ == L"{AUTO}";
}

// Asks the plug rather than returning defaultText_, since a decorator may have given that plug a
// default of its own.
std::wstring InterfaceObject::getValueText(IPlug* plug) const { return plug->getDefaultText(); }

std::wstring InterfaceObject::getFileExtension(IPlug* plug) const
{
    return plug->isFilename() ? plug->getEffectiveMetaData() : std::wstring();
}

int32_t InterfaceObject::getDspPlugNumber(IPlug* plug) const { return plug->getOwnerDspPlugNumber(); }

std::wstring InterfaceObject::getUnits(IPlug* plug) const
{
    return plug->getDatatype() == DT_FSAMPLE ? L"Volts" : std::wstring();
}

// Takes the range from metadata of exactly four comma-separated pieces; otherwise the defaults
// stand as a whole. "5,1,8,2" gives 5, 1, 8, 2, while "5,1,8" gives 100, 0, 10, 0.
std::array<double, 4> InterfaceObject::getRange(IPlug*) const
{
    std::array<double, 4> range = {100, 0, 10, 0};
    std::vector<std::wstring> pieces;
    std::wstring rest = metadata_;
    // Allowing a fifth piece lets a list that is too long be told from one of four. A comma after
    // the fourth piece leaves an empty rest, which adds no piece, so "5,1,8,2," still counts as
    // four.
    while (!rest.empty() && pieces.size() <= 4)
    {
        const size_t comma = rest.find(L',');
        if (comma == std::wstring::npos)
        {
            pieces.push_back(rest);
            break;
        }
        pieces.push_back(rest.substr(0, comma));
        rest = TrimLeft(rest.substr(comma + 1));
    }
    if (pieces.size() == 4)
        for (size_t i = 0; i < 4; ++i)
            range[i] = StringToDouble(pieces[i]);
    return range;
}

// --- setters: a decorator carries what differs from the shared description ---

void InterfaceObject::setDefault(IPlug* plug, const std::wstring& text)
{
    // The shared description already supplies this text, so no decorator is needed.
    if (text == defaultText_)
        return;
    // The new decorator starts from the shared default, so that any change,
    // to an empty text as well, reaches the plug.
    auto* d = new Plug_decorator_default(defaultText_);
    // The decorator is attached before its value changes, so the plug already holds it when
    // setDefault runs.
    plug->AddDecorator(d);
    d->setDefault(plug, text);
}

// Takes the same steps as setDefault but ends in the decorator's quiet setter; keep the two in
// step.
void InterfaceObject::setDefaultQuiet(IPlug* plug, const std::wstring& text)
{
    if (text == defaultText_)
        return;
    auto* d = new Plug_decorator_default(defaultText_);
    plug->AddDecorator(d);
    d->setDefaultQuiet(plug, text);
}

void InterfaceObject::setName(IPlug* plug, const std::wstring& text)
{
    if (text == name_)
        return;
    // Starts from the shared name, so the decorator holds the old name until setName gives it the
    // new one.
    auto* d = new Plug_decorator_namable(name_);
    plug->AddDecorator(d);
    d->setName(plug, text);
}

void InterfaceObject::setPinId(IPlug* plug, int32_t id)
{
    if (id == pinId_)
        return;
    // The decorator receives the new id when it is built, so no setter call follows.
    plug->AddDecorator(new Plug_decorator_autoduplicate(id));
}

const std::vector<std::wstring>& InterfaceObject::getSharedEmptyList() const
{
    // Static, because callers get a reference that must outlive the call; all descriptions return
    // this same list.
    static const std::vector<std::wstring> empty;
    return empty;
}

} // namespace qx
