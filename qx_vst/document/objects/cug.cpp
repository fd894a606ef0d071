/*
 * Implements the document-side module: a list of plugs kept in sorted order, a name held twice (as
 * a feature and as a pin), a structure-view rectangle and a link to the running DSP object. A
 * module is filled either from its description or from an archive, and activation then creates its
 * parameters and activates its plugs. Later changes are announced to watchers through
 * notifications. Messages from the DSP side arrive in OnGuiMessage, and SendNotifyToDsp goes the
 * other way through the document. Plug calls can change the plug list, so several loops walk a
 * copy or search again.
 */
#include "qx_vst/document/objects/cug.h"

#include <algorithm>

#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/objects/plug_decorators.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/registry/module_info.h"

namespace qx {

const ArchiveClass CUG::kArchiveClass("CUG", 1, &CUG::CreateObject);

namespace {
// Both the start of the message and the mark by which Serialize recognises an error that already
// names its module.
constexpr const char* kModuleErrorPrefix = "project: in the module ";
constexpr int32_t kIdRefr = FourCC("refr");
constexpr int32_t kIdPat2 = FourCC("pat2");
constexpr int32_t kIdNoti = FourCC("noti");
} // namespace

CUG::CUG() : name_(this) {}

// Plugs are built from the GUI pins, then the DSP pins, but the sort decides their final order.
// The silent setters and insertPlugSorted are used so that construction announces nothing. With a
// null description the module starts without plugs or name.
CUG::CUG(Module_Info* description) : CDocOb(description), name_(this)
{
    if (!description)
        return;
    name_.setValueSilently(description->getName());
    namePin_.setValueSilently(description->getName());
    for (int32_t i = 0; i < description->getGuiPinCount(); ++i)
        if (InterfaceObject* pin = description->getGuiPinByIndex(i))
            insertPlugSorted(CreatePlug(pin));
    for (int32_t i = 0; i < description->getDspPinCount(); ++i)
        if (InterfaceObject* pin = description->getDspPinByIndex(i))
            insertPlugSorted(CreatePlug(pin));
}

CUG::~CUG()
{
    // The DSP object can outlive this one, so its back pointer is cut before anything else is torn
    // down.
    if (dsp_)
        dsp_->documentObject = nullptr;
    // Watchers are told while the plugs still exist.
    NotifyUntilDetached(NOTIFY_GOING_AWAY);
    while (!plugs_.empty())
        RemovePlug(plugs_.back());
    // The module's parameters go with it (a top object's manager is its own).
    if (getParent())
        if (CPatchManager* pm = getPatchManager())
            pm->RemoveParameters(this, -1);
}

void CUG::Serialize(Archive& ar)
{
    CDocOb::Serialize(ar);
    try
    {
        SerializeModuleFields(ar);
    }
    catch (const ArchiveException& e)
    {
        // Which module held the bad data; its name comes after its plugs.
        const std::string what = e.what();
        // Modules can be read inside one another's records. An error that already carries the
        // prefix passes unchanged, so the message names the innermost module and not each one
        // around it.
        if (what.rfind(kModuleErrorPrefix, 0) == 0)
            throw;
        std::string where = kModuleErrorPrefix;
        where += description_ ? "of type \"" + WStringToUtf8(description_->getId()) + "\" " : std::string();
        where += "(handle " + std::to_string(getHandle()) + "): ";
        throw ArchiveException(e.cause(), where + what);
    }
}

// Fields are read in stream order: plug count, plugs, name, a 16-bit exclusion flag, four
// rectangle values and, for a range of document versions, one word that is dropped. Reordering or
// leaving out a read shifts everything after it.
void CUG::SerializeModuleFields(Archive& ar)
{
    // Every reference takes at least a tag.
    const uint32_t n = ar.ReadInt32Count(2, "archive: module with a negative plug count");
    for (uint32_t i = 0; i < n; ++i)
    {
        // Anything but a plug is refused: a module must not be left with a
        // plug list it cannot use.
        if (CPlug4* plug = ar.ReadObjectAs<CPlug4>())
            plugs_.push_back(plug);
    }
    std::wstring name;
    ar >> name;
    name_.setValueSilently(name);
    namePin_.setValueSilently(name);
    for (CPlug4* p : plugs_)
        p->setOwner(this);
    int16_t excluded = 0;
    ar >> excluded;
    excluded_ = excluded != 0;
    DocRect r{};
    for (int32_t& v : r)
        ar >> v;
    setRect(kViewStructure, r);
    const int32_t version = ar.getDocumentVersion();
    // The word must be consumed though its value is unused, or the next record would start four
    // bytes early.
    if (version >= kFirstVersionWithSkippedWord && version <= kLastVersionWithSkippedWord)
    {
        int32_t ignored = 0;
        ar >> ignored;
    }
}

// The plugs are let go without being deleted here. The destructor then finds an empty list and no
// DSP object, and touches neither.
void CUG::DiscardLinks()
{
    CDocOb::DiscardLinks();
    plugs_.clear();
    dsp_ = nullptr;
}

void CUG::Activate(bool fromArchive)
{
    // Refused before the base class or any plug is activated. Outside archive loading the flag is
    // not checked.
    if (fromArchive && unknownType_)
        throw ArchiveException(ArchiveException::Cause::BadData,
                               "project: the module \"" + WStringToUtf8(getName()) + "\" is of the type \"" +
                                   WStringToUtf8(unknownTypeId_) + "\", which is not installed");
    // Parameters are created before the plugs are activated, so a plug can find its parameter in
    // the manager.
    CDocOb::Activate(fromArchive);
    // The description's parameters live in the patch manager in charge.
    if (Module_Info* description = getDescription())
        if (CPatchManager* pm = getPatchManager())
            for (int32_t i = 0; ModuleParameterInfo* info = description->getParameterByIndex(i); ++i)
                pm->CreateParameter(this, *info);
    // Activating a plug may add or remove others. The copy keeps the loop valid, and the index
    // test skips plugs that have left the list meanwhile.
    const std::vector<CPlug4*> plugs = plugs_;
    for (CPlug4* p : plugs)
        if (getPlugIndex(p) >= 0)
            p->Activate(fromArchive);
}

void CUG::Delete()
{
    // From the last plug to the first; a spare that goes with its wire changes
    // the count, and the walk starts again at the new end.
    size_t i = plugs_.size();
    // With six plugs, if disconnecting the one at index 2 removes a spare, i becomes 5 and the
    // walk resumes at index 4. Plugs already handled are visited again, but none is missed.
    while (i > 0)
    {
        --i;
        const size_t count = plugs_.size();
        plugs_[i]->DisconnectWires();
        if (plugs_.size() != count)
            i = plugs_.size();
    }
    NotifyUntilDetached(NOTIFY_GOING_AWAY);
    CDocOb::Delete();
}

DocRect CUG::getRect(int32_t kind) const { return kind == kViewStructure ? rect_ : DocRect{}; }

void CUG::setRect(int32_t kind, const DocRect& rect)
{
    // An unchanged rectangle causes no notification. Other view kinds are ignored at this level.
    if (kind != kViewStructure || rect == rect_)
        return;
    rect_ = rect;
    // The pointer argument carries the view kind as a number and must not be dereferenced.
    NotifyAll(NOTIFY_RECT, reinterpret_cast<void*>(intptr_t{kViewStructure}));
}

// Moving {10, 20, 60, 50} by (5, -3) gives {15, 17, 65, 47}; the size stays. Going through the
// virtual getRect and setRect lets a derived class supply rectangles for other views.
void CUG::MoveBy(int32_t kind, int32_t dx, int32_t dy)
{
    DocRect r = getRect(kind);
    r[0] += dx;
    r[2] += dx;
    r[1] += dy;
    r[3] += dy;
    setRect(kind, r);
}

void CUG::setName(const std::wstring& text)
{
    name_.setValue(text, nullptr);
    namePin_.setValueFromOwner(text);
    markDocumentModified();
}

void CUG::ResolveModuleInfo(bool rebindPlugs)
{
    // The id is copied first, because the base call may clear the description and the type could
    // then no longer be named.
    const std::wstring named = description_ ? description_->getId() : std::wstring();
    const bool described = description_ != nullptr;
    CDocOb::ResolveModuleInfo(rebindPlugs);
    if (described && !description_)
    {
        // Kept until activation, which refuses the module.
        unknownType_ = true;
        unknownTypeId_ = named;
    }
    else if (description_)
    {
        unknownType_ = false;
        unknownTypeId_.clear();
    }
    if (rebindPlugs)
        for (CPlug4* p : plugs_)
            p->RelinkDescription();
}

// Index 0 is the sole feature; false tells the caller that the index has none. The variable
// pointer refers to a member, so it is valid only while the module lives.
bool CUG::getFeatureInfo(int32_t index, FeatureInfo& info)
{
    if (index != 0)
        return false;
    info = FeatureInfo();
    info.name = L"Short Name";
    info.datatype = DT_TEXT;
    info.variable = &name_;
    info.flags = 256;
    return true;
}

void CUG::OnFeatureChanged(generic_feature* feature)
{
    if (feature != &name_)
        return;
    markDocumentModified();
    // Watchers receive the address of this local, so they must copy the text to keep it.
    std::wstring text = name_.getValue();
    NotifyAll(NOTIFY_CAPTION, &text);
}

void CUG::OnGuiMessage(int32_t id, my_input_stream& payload)
{
    if (id == kIdRefr)
        Refresh();
    // A program change made on the DSP side.
    else if (id == kIdPat2 && payload.canRead(4))
    {
        int32_t program = 0;
        payload >> program;
        if (CPatchManager* pm = getPatchManager())
            pm->SetProgram(program);
    }
}

// Modules of SDK version 1 show the title regardless of plugs. Others need the plug, with its text
// exactly "1"; a missing plug means no title.
bool CUG::isTitleShown()
{
    if (description_ && description_->getSdkVersion() == 1)
        return true;
    CPlug4* p = findPlugByName(L"Show Title On Panel");
    return p && p->getValueText() == L"1";
}

// For a plug that lists its siblings, the result is the comma-joined names of the wired
// auto-duplicating plugs, such as "Lead,Bass". Other plugs, and null, get the fallback.
std::wstring CUG::getPlugNameList(CPlug4* plug, const std::wstring& fallback)
{
    if (!plug || !plug->isAutoEnumList())
        return fallback;
    std::wstring list;
    for (CPlug4* p : plugs_)
        if (p->isAutoDuplicate() && p->getWireCount() > 0)
        {
            if (!list.empty())
                list += L",";
            list += p->getName();
        }
    return list.empty() ? L"<none>" : list;
}

void CUG::RemovePlug(CPlug4* plug)
{
    auto it = std::find(plugs_.begin(), plugs_.end(), plug);
    if (it == plugs_.end())
        return;
    plug->OnRemove(); // an IO plug takes its pair away with it
    // OnRemove may have changed the vector, which invalidates the first iterator, so the plug is
    // looked up again. It leaves the list before it is deleted, so RefreshEnumPlugs cannot meet a
    // dead plug.
    it = std::find(plugs_.begin(), plugs_.end(), plug);
    if (it != plugs_.end())
        plugs_.erase(it);
    delete plug;
    RefreshEnumPlugs();
    NotifyAll(NOTIFY_PLUG_LIST, this);
}

// Lists built from plug names go stale when plugs change. SDK2 GUI plugs get the new text in their
// enum metadata; other wired ones repeat the connected event, so the far side can read the list
// again.
void CUG::RefreshEnumPlugs()
{
    const std::vector<CPlug4*> plugs = plugs_;
    for (CPlug4* p : plugs)
    {
        if (getPlugIndex(p) < 0 || !p->isAutoEnumList())
            continue;
        if (p->isGuiPlug() && p->isSdk2Plug())
        {
            if (auto* v = dynamic_cast<variable_base<short, MetaData_enum>*>(
                    static_cast<generic_feature*>(p->getVariable())))
                v->getMetaData().setText(p->getEnumList());
        }
        else if (p->getWireCount() > 0)
            p->PropagateIn(p, PLUG_EVENT_CONNECTED);
    }
}

// A connection counts only when both ends are given, since the parameter's list is taken from the
// partner.
void CUG::OnPlugEvent(CPlug4* plug, CPlug4* partner, int code)
{
    if (code == PLUG_EVENT_CONNECTED && plug && partner && plug->isAutoConfigureParameter())
        ConfigureParameterFrom(*partner);
    // Code 54 reaches a GUI plug's value link.
    if (code == PLUG_EVENT_UPDATE && plug && plug->isGuiPlug())
        plug->getDescription()->OnConnectGui(plug);
}

void CUG::ConfigureParameterFrom(CPlug4& partner)
{
    // A module whose document is being taken down configures nothing: its
    // parameters would tell a host that is letting the plug-in go.
    CQuillexDocBase* doc = getDocument();
    if (doc && doc->isClosing())
        return;
    // The first parameter plug in list order decides which parameter is configured. Without one,
    // or without a manager or parameter, nothing happens.
    CPlug4* carrier = nullptr;
    for (CPlug4* p : plugs_)
        if (p && p->isParameterPlug())
        {
            carrier = p;
            break;
        }
    CPatchManager* pm = carrier ? getPatchManager() : nullptr;
    PatchParameter_base* parameter = pm ? pm->getParameter(this, carrier->getParameterId()) : nullptr;
    if (!parameter)
        return;
    // The items the partner offers become the parameter's list; the value's
    // text is told again, since the same value may now read as another item.
    const std::vector<uint8_t> list = ToUtf16LeBytes(partner.getEnumList());
    // The size is in bytes, not characters, as the text is passed as UTF-16.
    parameter->setValueRaw(PF_ENUM_LIST, list.data(), (int32_t)list.size(), 0, -1);
    parameter->NotifyValueChanged(PF_VALUE, 0);
}

// The caption is built from DSP state. With flag 4 set, 0x4000 clear, sort order 12, voice 3 and
// the name Osc it reads "+12v3 Osc"; a negative sort order shows as "?".
void CUG::UpdateDspInfoText()
{
    if (!dsp_)
        return;
    std::wstring caption;
    if (dsp_->flags & 4)
        caption += (dsp_->flags & 0x4000) ? L"*" : L"+";
    caption += dsp_->sortOrder < 0 ? std::wstring(L"?") : IntToString(dsp_->sortOrder);
    if (dsp_->voiceId >= 0)
        caption += L"v" + IntToString(dsp_->voiceId) + L" ";
    caption += getName();
    NotifyAll(NOTIFY_CAPTION, &caption);
}

// --- plugs ---

CPlug4* CUG::CreatePlug(InterfaceObject* pin)
{
    // The plug is only created here; it joins the list when the caller passes it to
    // insertPlugSorted or AddPlug.
    CPlug4* plug = (pin->flags() & IO_CONTAINER_PLUG) ? new CPlugIO4(this, pin) : new CPlug4(this, pin);
    if (plug->isSdk2Plug())
        plug->AddDecorator(new Plug_decorator_sdk2());
    return plug;
}

void CUG::AddPlug(CPlug4* plug)
{
    insertPlugSorted(plug);
    NotifyAll(NOTIFY_PLUG_LIST, this);
    if (parent_)
        parent_->NotifyAll(NOTIFY_CHILD_CHANGED, this);
}

// Keeps the list ordered by PlugOrderLess without notifying. A plug that ranks equal to existing
// ones goes behind them: a 2 added to 1, 2, 2, 5 lands just before the 5.
void CUG::insertPlugSorted(CPlug4* plug)
{
    plug->setOwner(this);
    if (plugs_.empty() || PlugOrderLess(plugs_.back(), plug))
    {
        plugs_.push_back(plug);
        return;
    }
    for (auto it = plugs_.begin(); it != plugs_.end(); ++it)
        if (PlugOrderLess(plug, *it))
        {
            plugs_.insert(it, plug);
            return;
        }
    plugs_.push_back(plug);
}

CPlug4* CUG::getPlug(int32_t index) const
{
    return index >= 0 && index < (int32_t)plugs_.size() ? plugs_[index] : nullptr;
}

int32_t CUG::getPlugIndex(const CPlug4* plug) const
{
    auto it = std::find(plugs_.begin(), plugs_.end(), plug);
    return it == plugs_.end() ? -1 : (int32_t)(it - plugs_.begin());
}

CPlug4* CUG::findPlugById(int32_t id) const
{
    for (CPlug4* p : plugs_)
        if (p->getId() == id)
            return p;
    return nullptr;
}

CPlug4* CUG::findPlugByName(const std::wstring& name) const
{
    for (CPlug4* p : plugs_)
        if (p->getName() == name)
            return p;
    return nullptr;
}

CPlug4* CUG::findNthPlug(int32_t direction, int32_t datatype, int32_t n) const
{
    // n counts from zero and drops only on plugs that match both direction and type, so 1 yields
    // the second match.
    for (CPlug4* p : plugs_)
        if (p->getDirection() == direction && p->getDatatype() == datatype && n-- == 0)
            return p;
    return nullptr;
}

CPlugIO4* CUG::findLastSparePlug() const
{
    for (auto it = plugs_.rbegin(); it != plugs_.rend(); ++it)
        if ((*it)->isSpareAutoDuplicate())
            if (auto* io = dynamic_cast<CPlugIO4*>(*it))
                return io;
    return nullptr;
}

// Position among the plugs the DSP side has, which differs from getPlugIndex: spares and GUI-only
// plugs are not counted. For audio, GUI-only, audio, the third plug is at 1 and the second gives
// -1.
int32_t CUG::getDspPlugPosition(CPlug4* plug) const
{
    int32_t position = 0;
    for (CPlug4* p : plugs_)
    {
        const bool onDsp = !p->isSpareAutoDuplicate() && (!p->isGuiPlug() || p->isUiAndDsp());
        if (p == plug)
            return onDsp ? position : -1;
        if (onDsp)
            ++position;
    }
    return -1;
}

void CUG::SendNotifyToDsp(int32_t code, int32_t value)
{
    CQuillexDocBase* doc = getDocument();
    if (!doc)
        return;
    uint8_t payload[8];
    // Both numbers are written low byte first whatever the machine's byte order: 258 becomes 2, 1,
    // 0, 0. The unsigned cast keeps the shifts well defined for negative values.
    for (int i = 0; i < 4; ++i)
    {
        payload[i] = (uint8_t)((uint32_t)code >> (8 * i));
        payload[4 + i] = (uint8_t)((uint32_t)value >> (8 * i));
    }
    doc->SendToDsp(getHandle(), kIdNoti, payload, 8);
}

std::wstring CUG::getPathName() const
{
    std::vector<std::wstring> names;
    // Parents are collected from the innermost outwards and then joined in reverse, so Osc inside
    // Synth inside Main gives "/Main/Synth/Osc".
    for (CDocOb* p = parent_; p; p = p->getParent())
        names.push_back(p->getName());
    std::wstring path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += L"/" + *it;
    return path + L"/" + getName();
}

} // namespace qx
