/*
 * Holds the shared behaviour of panel controls: a document module that is also the parameter its
 * widgets watch. Text typed into a widget is parsed by datatype and handed to the virtual setters,
 * and getValueAsText makes the return trip through the getters. Changes that alter how a control
 * looks go to the parent container as a rebuild request followed by a refresh, while changes of
 * the value only notify the watchers. Property plugs are looked up by name at each call, so
 * nothing here caches them and an absent plug means its default.
 */
#include "qx_vst/controls/widgets/control_base.h"

#include <charconv>
#include <cmath>

#include "qx_vst/document/programs/cug_with_patches.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"

namespace qx {

const wchar_t* const kPropAppearance = L"Appearance";
const wchar_t* const kPropHint = L"Hint";
const wchar_t* const kPropShowReadout = L"Show Readout";
const wchar_t* const kPropShowTitle = L"Show Title On Panel";
const wchar_t* const kPropIgnoreProgramChange = L"Ignore Program Change";

// Abstract in use (every control is one of its classes), but the archive
// knows the class by name for the records that name it.
const ArchiveClass CControl::kArchiveClass("CControl", 1, nullptr);

// The cutoff also turns tiny negatives into plain 0, so -0.0004 reads "0" and not "-0". A large
// value takes exponent form: 12345.6 becomes "1.235e+04".
std::wstring ControlValueText(double x)
{
    if (std::fabs(x) < 0.001)
        x = 0.0;
    char buffer[64];
    // Locale-free, as printf's %.4g in the C locale.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, (float)x, std::chars_format::general, 4);
    return std::wstring(buffer, result.ptr);
}

CControl::CControl() = default;

CControl::CControl(Module_Info* description) : CUG(description) {}

CControl::~CControl()
{
    // Watchers may still ask the parameter while they let go of it.
    generic_parameter::NotifyUntilDetached(NOTIFY_GOING_AWAY);
}

void* CControl::plugVariable(CPlug4* plug) { return plug->getVariable(); }

void CControl::Serialize(Archive& ar)
{
    // The module record comes first in the stream, so this order is part of the stored format.
    CUG::Serialize(ar);
    SerializePanelRect(ar);
}

DocRect ReadPanelRect(Archive& ar, const char* record)
{
    RequireLoadingArchive(ar, record);
    DocRect r{};
    for (int32_t& v : r)
        ar >> v; // EndOfFile on a rectangle cut short
    return r;
}

void ReplacePanelRect(CDocOb& owner, DocRect& held, const DocRect& rect)
{
    if (rect == held)
        return;
    // Stored before the notification, so a watcher that asks for the rectangle in response gets
    // the new one. The view kind travels as the pointer's value and must not be dereferenced.
    held = rect;
    owner.NotifyAll(NOTIFY_RECT, reinterpret_cast<void*>(intptr_t{kViewPanel}));
}

void CControl::SerializePanelRect(Archive& ar) { panelRect_ = ReadPanelRect(ar, "control"); }

DocRect CControl::getRect(int32_t kind) const { return kind == kViewPanel ? panelRect_ : CUG::getRect(kind); }

void CControl::setRect(int32_t kind, const DocRect& rect)
{
    if (kind == kViewPanel)
        ReplacePanelRect(*this, panelRect_, rect);
    else
        CUG::setRect(kind, rect);
}

void CControl::AskParentToRebuild()
{
    // The cast matters: the data passes as an untyped pointer, and with several base classes the
    // receiver can only turn it back into the exact type it was sent as, CDocOb.
    if (parent_)
        parent_->NotifyAll(NOTIFY_CHILD_CHANGED, static_cast<CDocOb*>(this));
}

void CControl::setName(const std::wstring& text)
{
    CUG::setName(text);
    AskParentToRebuild();
    Refresh();
}

bool CControl::isTitleShown()
{
    CPlug4* plug = findPlugByName(kPropShowTitle);
    return !plug || plug->getDefault() == L"1";
}

void CControl::OnPropertyChanged(CPlug4* plug)
{
    if (!plug)
        return;
    const std::wstring name = plug->getName();
    if (name == kPropAppearance || name == kPropShowReadout || name == kPropShowTitle || name == kPropHint)
    {
        AskParentToRebuild();
        Refresh();
    }
}

void CControl::OnFeatureChanged(generic_feature* feature)
{
    // The name is left to CUG. Of the other features only the value plug's own variable causes a
    // redraw, and a control without a value plug ignores them.
    if (feature == &name_)
    {
        CUG::OnFeatureChanged(feature);
        return;
    }
    if (CPlug4* plug = getValuePlug())
        if (feature && static_cast<generic_feature*>(plug->getVariable()) == feature)
            NotifyValueChanged(true);
}

void CControl::NotifyValueChanged(bool byChange)
{
    if (byChange)
        generic_parameter::NotifyValueChanged();
    else
        generic_parameter::NotifyValueChangedFlag();
}

void CControl::setValueFromText(int32_t patch, const std::wstring& text)
{
    switch (datatype_)
    {
    case DT_ENUM: setValueInt(patch, StringToInt(text, 10)); return;
    case DT_DOUBLE:
    case DT_FLOAT:
    {
        // The test is made on the float, not the double: "1e39" is a finite double but infinity as
        // a float, so it is refused even for DT_DOUBLE.
        const double x = StringToDouble(text);
        // NaN, infinity and values no float holds would poison the patch
        // parameter and everything it drives: the value stays.
        if (!std::isfinite((float)x))
            return;
        setValueReal(patch, x);
        return;
    }
    default: return;
    }
}

std::wstring CControl::getValueAsText(int32_t patch) const
{
    switch (datatype_)
    {
    case DT_ENUM: return IntToString(getValueInt(patch));
    case DT_DOUBLE:
    case DT_FLOAT: return ControlValueText(getValueReal(patch));
    default: return L"UnSupported Datatype";
    }
}

std::wstring CControl::getHint() const { return getPropertyText(kPropHint); }

int32_t CControl::getPatchCount() const
{
    CPlug4* plug = findPlugByName(kPropIgnoreProgramChange);
    // The smaller of the slot count and 1: 128 slots give 1, and a control with 0 slots keeps 0.
    if (!plug || plug->getDefault() == L"1")
        return patchSlots_ < 1 ? patchSlots_ : 1;
    return patchSlots_;
}

int32_t CControl::getCurrentPatch() const
{
    // A control with one patch stays on slot 0 whatever program the container has selected. The
    // same 0 is the answer when the parent is absent or keeps no programs.
    if (getPatchCount() <= 1)
        return 0;
    if (auto* container = dynamic_cast<CUG_with_patches*>(parent_))
        return container->getCurrentProgram();
    return 0;
}

void CControl::setDefaultText(const std::wstring& text)
{
    if (patchSlots_ > 0)
        setValueFromText(0, text);
}

std::wstring CControl::getPropertyText(const wchar_t* name, const std::wstring& fallback) const
{
    CPlug4* plug = findPlugByName(name);
    return plug ? plug->getDefault() : fallback;
}

int32_t CControl::getPropertyInt(const wchar_t* name, int32_t fallback) const
{
    CPlug4* plug = findPlugByName(name);
    return plug ? StringToInt(plug->getDefault(), 10) : fallback;
}

bool CControl::isReadoutShown() const
{
    CPlug4* plug = findPlugByName(kPropShowReadout);
    return !plug || plug->getDefault() == L"1";
}

int32_t CControl::getPatchParameterHandle() const
{
    // -1 stands for no manager or no parameter, so callers test for a handle of at least 0 before
    // they link.
    CPatchManager* manager = getPatchManager();
    PatchParameter_base* parameter = manager ? manager->getParameter(this, 0) : nullptr;
    return parameter ? parameter->getHandle() : -1;
}

CGroupStack* CControl::MakeControlStack(CVisualOb* parent, uint32_t flags)
{
    auto* stack = new CGroupStack(this);
    stack->setSpacing(0, 0);
    stack->setFlag(flags, true);
    // Without a parent the stack is returned unattached, and the caller holds the only pointer to
    // it.
    if (parent)
    {
        if (flags & VF_OWNED)
            parent->AddOwnedChild(stack);
        else
            parent->AddChild(stack);
    }
    return stack;
}

} // namespace qx
