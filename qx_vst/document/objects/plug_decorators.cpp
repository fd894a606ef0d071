/*
 * Implements the decorators that sit around a pin description: their archive records, the way
 * default texts reach GUI values, and the value and control objects behind older-interface GUI
 * pins. A question put to a plug enters at the head of its chain, and each decorator either
 * answers it or passes it inwards through its base class. Activation takes the same route and does
 * the real work: default texts are pushed into values, missing objects are created, parameter
 * outputs are handed to the patch manager, and controls are attached to the values that feed them.
 * Plugs may activate in either order, so the link is attempted from both ends of a wire.
 */
#include "qx_vst/document/objects/plug_decorators.h"

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/objects/doc_iterators.h"
#include "qx_vst/document/gui/features.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"

namespace qx {

// The quoted names identify these records in the archive and differ from the C++ names of the Doc
// classes, so renaming a class must leave its string alone if existing documents are to load.
const ArchiveClass DocPlugDescriptionDecorator::kArchiveClass("PlugDescriptionDecorator", 1,
                                                              &DocPlugDescriptionDecorator::CreateObject);
const ArchiveClass DocDecoratorNamable::kArchiveClass("Plug_decorator_namable", 1,
                                                      &DocDecoratorNamable::CreateObject);
const ArchiveClass DocDecoratorDefault::kArchiveClass("Plug_decorator_default", 1,
                                                      &DocDecoratorDefault::CreateObject);
const ArchiveClass DocDecoratorAutoduplicate::kArchiveClass("Plug_decorator_autoduplicate", 1,
                                                            &DocDecoratorAutoduplicate::CreateObject);
const ArchiveClass Plug_decorator_sdk2::kArchiveClass("Plug_decorator_sdk2", 1,
                                                      &Plug_decorator_sdk2::CreateObject);
const ArchiveClass Plug_decorator_vst::kArchiveClass("Plug_decorator_vst", 1,
                                                     &Plug_decorator_vst::CreateObject);
const ArchiveClass PlugDescriptionSelfContained::kArchiveClass("PlugDescriptionSelfContained", 1,
                                                               &PlugDescriptionSelfContained::CreateObject);

// The decorator records here begin with this link, so each Serialize reads it before fields of its
// own; swapping the two would misread the stream.
IPlugDescriptionDecorator* ReadDescriptionLink(Archive& ar)
{
    return ar.ReadObjectCast<IPlugDescriptionDecorator>();
}

void DocPlugDescriptionDecorator::Serialize(Archive& ar)
{
    RequireLoadingArchive(ar, "plug decorator");
    setDecorated(ReadDescriptionLink(ar));
}

void DocDecoratorNamable::Serialize(Archive& ar)
{
    RequireLoadingArchive(ar, "plug decorator");
    IPlugDescriptionDecorator* inner = ReadDescriptionLink(ar);
    std::wstring name;
    ar >> name;
    // Loading sets the field directly: nobody is told of an archived name.
    static_cast<Plug_decorator_namable&>(*this) = Plug_decorator_namable(name);
    // The link read first is attached last, because the assignment above replaces the whole base
    // part of the object and would overwrite a link set earlier.
    setDecorated(inner);
}

void DocDecoratorDefault::Serialize(Archive& ar)
{
    RequireLoadingArchive(ar, "plug decorator");
    IPlugDescriptionDecorator* inner = ReadDescriptionLink(ar);
    std::wstring text;
    ar >> text;
    static_cast<Plug_decorator_default&>(*this) = Plug_decorator_default(text);
    setDecorated(inner);
}

void DocDecoratorDefault::OnActivate(IPlug* plug, int32_t active)
{
    // The default goes to the GUI value before the inner part of the chain is activated.
    ApplyDefaultToGuiValue(plug);
    PlugDescriptionDecorator::OnActivate(plug, active);
}

void DocDecoratorAutoduplicate::Serialize(Archive& ar)
{
    RequireLoadingArchive(ar, "plug decorator");
    IPlugDescriptionDecorator* inner = ReadDescriptionLink(ar);
    int32_t id = -1;
    ar >> id;
    // Same order as the other records: rebuild the base part from the id, then attach the inner
    // link.
    static_cast<Plug_decorator_autoduplicate&>(*this) = Plug_decorator_autoduplicate(id);
    setDecorated(inner);
}

// --- older-interface pins ---

namespace {
using EnumValue = variable_addin<short, MetaData_enum>;
using TextValue = variable_addin<std::wstring, MetaData_filename>;
using BoolValue = variable_addin<bool, MetaData_none>;
using FloatValue = variable_addin<float, MetaData_ranged<float>>;
using IntValue = variable_addin<int32_t, MetaData_none>;

// The parsed number is narrowed to 16 bits, so a text of 70000 ends up as 4464.
short parseShort(const std::wstring& text) { return (short)StringToInt(text, 10); }

// The value object's current value, or false when it holds none of the kinds.
bool setValueObject(generic_feature* value, int32_t datatype, const std::wstring& text)
{
    // The result depends on the datatype alone: a listed type returns true even if the cast fails
    // and the object keeps its old value. Text is converted per type, so for DT_BOOL "0" gives
    // false and "5" gives true.
    switch (datatype)
    {
    case DT_ENUM:
        if (auto* v = dynamic_cast<EnumValue*>(value))
            v->setValueFromOwner(parseShort(text));
        return true;
    case DT_TEXT:
        if (auto* v = dynamic_cast<TextValue*>(value))
            v->setValueFromOwner(text);
        return true;
    case DT_BOOL:
        if (auto* v = dynamic_cast<BoolValue*>(value))
            v->setValueFromOwner(StringToInt(text, 10) != 0);
        return true;
    case DT_FSAMPLE:
    case DT_FLOAT:
        if (auto* v = dynamic_cast<FloatValue*>(value))
            v->setValueFromOwner((float)StringToDouble(text));
        return true;
    case DT_INT:
        if (auto* v = dynamic_cast<IntValue*>(value))
            v->setValueFromOwner(StringToInt(text, 10));
        return true;
    default: return false;
    }
}
} // namespace

// Pushes the plug's default text to wherever its GUI value lives. An older-interface plug that has
// a variable is set directly and nobody else is told; other GUI plugs, including older-interface
// ones without a variable yet, go through a notification on the owner's container. Non-GUI plugs,
// and plugs without an owner or container, are left alone.
void ApplyDefaultToGuiValue(IPlug* iplug)
{
    auto* plug = dynamic_cast<CPlug4*>(iplug);
    if (!plug || !plug->isGuiPlug())
        return;
    const std::wstring text = plug->getDefault();
    if (plug->isSdk2Plug())
        if (auto* value = static_cast<generic_feature*>(plug->getVariable()))
        {
            setValueObject(value, plug->getDatatype(), text);
            return;
        }
    // The module's panel objects pick the value up from here.
    if (CUG* owner = plug->getOwner())
        if (CDocOb* container = owner->getParent())
        {
            // The record and the text it points to live on this stack frame, so a receiver must
            // copy what it wants to keep. The type is local, so receivers have to agree with this
            // field order.
            struct
            {
                int32_t handle;
                int32_t plugId;
                const std::wstring* text;
            } record{owner->getHandle(), plug->getId(), &text};
            container->NotifyWithDocument(NOTIFY_PLUG_DEFAULT_TO_GUI, &record);
        }
}

Plug_decorator_sdk2::~Plug_decorator_sdk2()
{
    // Objects supplied by the module stay with the module; the flag is set only when OnActivate
    // created them here.
    if (ownsObjects_)
    {
        delete control_;
        delete value_;
    }
}

void Plug_decorator_sdk2::Serialize(Archive& ar)
{
    RequireLoadingArchive(ar, "plug decorator");
    setDecorated(ReadDescriptionLink(ar));
    // Older documents do not hold this field. Reading it regardless would consume bytes of
    // whatever follows, so for them the member keeps its initial value.
    if (ar.getDocumentVersion() >= kFirstVersionWithSdk2ParameterId)
        ar >> parameterId_;
}

void Plug_decorator_sdk2::DiscardLinks()
{
    setDecorated(nullptr);
    forgetSupplied();
}

// An auto-duplicate plug shares its pin description with its siblings, so the id stored in this
// decorator replaces the shared one. The inner answer still decides whether there is a parameter
// at all: with an inner id of -1 the result is -1, whatever is stored here.
int32_t Plug_decorator_sdk2::getParameterId(IPlug* plug) const
{
    const int32_t inner = PlugDescriptionDecorator::getParameterId(plug);
    if (inner >= 0 && plug->isAutoDuplicate())
        return parameterId_;
    return inner;
}

// For an output the live value object wins over the text held deeper in the chain. Booleans come
// back as "1" or "0", which setValueObject parses again; inputs and outputs without a value fall
// through to the chain.
std::wstring Plug_decorator_sdk2::getValueText(IPlug* iplug) const
{
    auto* plug = dynamic_cast<CPlug4*>(iplug);
    if (plug && value_ && plug->getDirection() == 1)
    {
        if (auto* v = dynamic_cast<EnumValue*>(value_))
            return IntToString(v->getValue());
        if (auto* v = dynamic_cast<TextValue*>(value_))
            return v->getValue();
        if (auto* v = dynamic_cast<BoolValue*>(value_))
            return v->getValue() ? L"1" : L"0";
        if (auto* v = dynamic_cast<FloatValue*>(value_))
            return DoubleToString(v->getValue());
        if (auto* v = dynamic_cast<IntValue*>(value_))
            return IntToString(v->getValue());
    }
    return PlugDescriptionDecorator::getValueText(iplug);
}

// The order matters: objects are obtained first, then the inner chain is activated, then the value
// is mapped to patch memory, and linking comes last because it needs the value or control to
// exist. Repeated activation is expected, and the null checks, mapped_ and isAttached keep each
// step from being done twice.
void Plug_decorator_sdk2::OnActivate(IPlug* iplug, int32_t active)
{
    auto* plug = dynamic_cast<CPlug4*>(iplug);
    // The module's own objects come first (GUI-side modules keep them as members).
    if (plug && !value_ && !control_ && plug->getOwner())
        plug->getOwner()->getPlugFeature(plug->getId(), this);
    if (plug && !value_ && !control_)
    {
        has_features* owner = plug->getOwner();
        const std::wstring text = plug->getDefault();
        const int32_t datatype = plug->getDatatype();
        if (plug->getDirection() == 1)
        {
            switch (datatype)
            {
            case DT_ENUM:
            {
                auto* v = new EnumValue(owner);
                // The enum list is asked of the chain below this decorator; with nothing below,
                // the text is empty.
                v->setText(getDecorated() ? getDecorated()->getMetaData(plug) : std::wstring());
                value_ = v;
                break;
            }
            case DT_TEXT:
            {
                auto* v = new TextValue(owner);
                v->setExtension(plug->getOwnerText());
                value_ = v;
                break;
            }
            case DT_BOOL: value_ = new BoolValue(owner); break;
            case DT_FLOAT: value_ = new FloatValue(owner); break;
            case DT_INT: value_ = new IntValue(owner); break;
            // Other datatypes, DT_FSAMPLE among them, get no object, so a later activation enters
            // this block again.
            default: break;
            }
            // The new value starts from the default text before the mapping and linking steps
            // below see it.
            if (value_)
                setValueObject(value_, datatype, text);
        }
        else
        {
            switch (datatype)
            {
            case DT_ENUM: control_ = new control_addin<short, MetaData_enum>(owner); break;
            case DT_TEXT: control_ = new control_addin<std::wstring, MetaData_filename>(owner); break;
            case DT_BOOL: control_ = new control_addin<bool, MetaData_none>(owner); break;
            case DT_FLOAT: control_ = new control_addin<float, MetaData_ranged<float>>(owner); break;
            case DT_INT: control_ = new control_addin<int32_t, MetaData_none>(owner); break;
            default: break;
            }
        }
        // Reached only when the module supplied neither object, so ownership covers just what was
        // created above.
        ownsObjects_ = value_ || control_;
    }
    PlugDescriptionDecorator::OnActivate(iplug, active);
    // A parameter output keeps its value per program through the patch
    // manager, once however often the plug is activated.
    if (plug && value_ && !mapped_ && plug->getDirection() == 1 && plug->isParameterPlug() &&
        !plug->isSpareAutoDuplicate() && plug->getOwner())
        if (CPatchManager* pm = plug->getOwner()->getPatchManager())
        {
            // Set only once a patch manager is found, so a plug activated without one is tried
            // again next time.
            mapped_ = true;
            pm->MapPatchMemoryPlug(plug);
        }
    if (plug)
        LinkGuiValue(plug);
    if (plug && plug->isAutoEnumList() && plug->getOwner())
        plug->getOwner()->RefreshEnumPlugs();
}

// Walks from the head of the chain inwards and returns the outermost match, or null for a null
// plug or a chain without one.
Plug_decorator_sdk2* FindSdk2Decorator(CPlug4* plug)
{
    for (IPlugDescriptionDecorator* d = plug ? plug->getDescription() : nullptr; d; d = d->getDecorated())
        if (auto* s = dynamic_cast<Plug_decorator_sdk2*>(d))
            return s;
    return nullptr;
}

void Plug_decorator_sdk2::LinkGuiValue(CPlug4* plug)
{
    // Values travel along GUI wires from an output's value into the controls
    // of the inputs it feeds; whichever end activates last makes the link.
    if (plug->getDirection() == 1 && value_)
    {
        // Destinations are collected first, so the walk over the wires is finished before any
        // AttachTo runs.
        std::vector<CPlug4*> reached;
        it_plug_destinations it(plug);
        for (it.First(); !it.IsDone(); it.Next())
            if (CPlug4* d = it.CurrentItem())
                reached.push_back(d);
        for (CPlug4* d : reached)
            if (Plug_decorator_sdk2* other = d->isSdk2Plug() ? FindSdk2Decorator(d) : nullptr)
                if (generic_control* c = other->control_; c && !c->isAttached())
                    c->AttachTo(value_);
        return;
    }
    if (plug->getDirection() == 0 && control_ && !control_->isAttached())
    {
        // An input takes just the first plug the iterator reaches as its source and leaves the
        // control unattached if that plug has no value yet; the source's own activation then makes
        // the link from the other branch.
        it_plug_destinations it(plug);
        it.First();
        CPlug4* source = it.IsDone() ? nullptr : it.CurrentItem();
        if (Plug_decorator_sdk2* other = source && source->isSdk2Plug() ? FindSdk2Decorator(source) : nullptr)
            if (other->value_)
                control_->AttachTo(other->value_);
        // Sent only by the activation that attached the control, since an attached control never
        // enters this branch again.
        if (plug->getDatatype() == DT_ENUM && control_->isAttached())
            plug->PropagateOut(plug, PLUG_EVENT_CONNECTED);
    }
}

// --- hosted plug-in pins ---

void Plug_decorator_vst::Serialize(Archive& ar)
{
    RequireLoadingArchive(ar, "plug decorator");
    setDecorated(ReadDescriptionLink(ar));
}

// The owning module names the pin if it implements IVstPinLabels; otherwise, or with no owner, the
// direction supplies a generic name.
std::wstring Plug_decorator_vst::getName(IPlug* iplug) const
{
    auto* plug = dynamic_cast<CPlug4*>(iplug);
    if (!plug)
        return {};
    if (auto* labels = dynamic_cast<const IVstPinLabels*>(plug->getOwner()))
        return labels->getPinLabel(iplug);
    return plug->getDirection() == 0 ? L"Input" : L"Output";
}

// --- self-contained description ---

bool PlugDescriptionSelfContained::testPinRule0(IPlug*) const { return direction_ == 1; }

// Unlike the decorators, this record is also written. Both branches must keep the same field
// order, with the hidden flag stored as one byte.
void PlugDescriptionSelfContained::Serialize(Archive& ar)
{
    if (ar.IsLoading())
    {
        uint8_t hidden = 0;
        ar >> pinId_ >> hidden >> name_ >> datatype_ >> direction_;
        hidden_ = hidden != 0;
    }
    else
        ar << pinId_ << (uint8_t)(hidden_ ? 1 : 0) << name_ << datatype_ << direction_;
}

// This description keeps no default of its own: a non-empty text is stored in a new default
// decorator added to the plug's chain, while an empty text adds nothing.
void PlugDescriptionSelfContained::setDefault(IPlug* plug, const std::wstring& text)
{
    if (text.empty())
        return;
    auto* d = new DocDecoratorDefault();
    plug->AddDecorator(d);
    d->setDefault(plug, text);
}

void PlugDescriptionSelfContained::setDefaultQuiet(IPlug* plug, const std::wstring& text)
{
    if (text.empty())
        return;
    auto* d = new DocDecoratorDefault();
    plug->AddDecorator(d);
    d->setDefaultQuiet(plug, text);
}

} // namespace qx
