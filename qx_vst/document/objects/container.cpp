/*
 * Holds a tree of modules and wires, with the view geometry and an optional patch manager for the
 * programs. Registering, attaching and activating handle the container first and then its
 * children, from the back of a copy of the list, since such a call may change the list itself. A
 * container without its own document or patch manager falls back on the base class's lookup.
 * Setting programs, naming them and exchanging chunks go to the container's own manager and have
 * no effect without one.
 */
#include "qx_vst/document/objects/container.h"

#include <algorithm>
#include <climits>

#include "qx_vst/document/objects/doc_iterators.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/objects/line2.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass CContainer::kArchiveClass("CContainer", 1, &CContainer::CreateObject);

namespace {

void readRect(Archive& ar, DocRect& r)
{
    ar.RequireBytes(16);
    for (int32_t& v : r)
        ar >> v;
}

void readPoint(Archive& ar, DocPoint& p)
{
    ar.RequireBytes(8);
    ar >> p[0] >> p[1];
}

} // namespace

CContainer::~CContainer()
{
    // Watchers hear of the end while the children and the patch manager still exist.
    NotifyUntilDetached(NOTIFY_GOING_AWAY);
    CQuillexDocBase* doc = getDocument();
    while (!children_.empty())
    {
        // Off the list first: deleting a module deletes the wires of its
        // plugs, which then find themselves no longer listed.
        CDocOb* child = children_.back();
        children_.pop_back();
        // The handle is read before the delete because the child cannot be asked afterwards. A
        // negative handle has no registry entry to remove.
        const int32_t handle = child->getHandle();
        delete child;
        if (doc && handle >= 0)
            doc->getRegistry().RemoveHandle(handle);
    }
    // The manager goes after the children, so a module being destroyed can still reach it through
    // getPatchManager.
    delete patchManager_;
    patchManager_ = nullptr;
}

// The reads follow the order of the fields in the file, and the version tests decide which are
// present. Moving or skipping one read shifts everything after it.
void CContainer::Serialize(Archive& ar)
{
    CUG::Serialize(ar);
    const int32_t v = ar.getDocumentVersion();
    if (v >= kFirstVersionWithPatchManager)
    {
        if (v >= kFirstVersionWithControlsOnParent)
            ar >> controlsOnParent_;
        patchManager_ = ar.ReadObjectAs<CPatchManager>();
        if (patchManager_)
            patchManager_->setContainer(this);
    }
    // Anything that is not a document object is dropped; the loader keeps
    // what it read and checks that every child is listed once.
    // A child that is already placed, or that is this container or one of
    // its ancestors, is refused at once: a loop in the parent chain would
    // hang every walk up the tree made while the rest is read.
    auto take = [this](ArchiveObject* o) {
        auto* child = dynamic_cast<CDocOb*>(o);
        if (!child)
            return;
        bool loops = child->getParent() != nullptr;
        // The walk starts at this container, so listing itself is caught too. Suppose a parentless
        // A lists B and B lists A: B is read inside A's read and takes A, which has no parent yet;
        // when A then takes B, the walk from A reaches B and the load fails.
        for (const CDocOb* up = this; up && !loops; up = up->getParent())
            loops = up == child;
        if (loops)
            throw ArchiveException(ArchiveException::Cause::BadData,
                                   "archive: an object listed twice, or a container inside itself");
        AddChild(child);
    };
    if (v <= kLastVersionWithChildCount)
    {
        // Older files state the number of children, and a null reference ends the list early.
        // Later ones have no count and rely on the null reference alone.
        const uint32_t count = ar.ReadInt32Count(2, "archive: container with a negative child count");
        for (uint32_t i = 0; i < count; ++i)
        {
            ArchiveObject* o = ar.ReadObject();
            if (!o)
                break;
            take(o);
        }
    }
    else
        while (ArchiveObject* o = ar.ReadObject())
            take(o);
    if (v >= kFirstVersionWithOwnPanelRect)
        readRect(ar, ownPanelRect_);
    readRect(ar, panelViewRect_);
    readRect(ar, structureViewRect_);
    readPoint(ar, panelScroll_);
    readPoint(ar, structureScroll_);
    ar >> ignored_;
    ar >> skinName_;
    if (v < kFirstVersionWithPatchManager)
    {
        // Files from before the patch manager keep the program names in the container. They are
        // read completely, with the integer behind them, before a manager is made to receive them.
        const uint32_t n = ar.ReadCount(1);
        std::vector<std::wstring> names;
        for (uint32_t i = 0; i < n; ++i)
            names.push_back(ar.ReadString());
        int32_t skipped = 0;
        ar >> skipped;
        if (!patchManager_)
        {
            patchManager_ = CPatchManager::Create(this);
            patchManagerMadeHere_ = true;
        }
        // The manager is tested in the condition because Create may have given none; the names are
        // then dropped, but the archive position is still right for the fields that follow.
        for (uint32_t i = 0; patchManager_ && i < n; ++i)
            patchManager_->setProgramName(names[i], (int32_t)i);
    }
    if (v >= kFirstVersionWithOwnPanelRect)
    {
        uint8_t hide = 0;
        ar >> hide;
        hideOptional_ = hide != 0;
        if (v >= kFirstVersionWithGroupPos)
        {
            readPoint(ar, groupPos_);
            if (v >= kFirstVersionWithClientRect)
                readRect(ar, clientRect_);
            else
            {
                // Rectangles come from the file: compute in 64 bits and clamp.
                auto extent = [](int32_t from, int32_t to) {
                    // Edges at 100 and 500 give 500 - 100 - 18 = 382. With the extreme values
                    // INT32_MIN and INT32_MAX the difference is 4294967277, which 32 bits cannot
                    // hold, and it is clamped to 2147483647.
                    const int64_t d = (int64_t)to - from - 18;
                    return (int32_t)std::clamp<int64_t>(d, INT32_MIN, INT32_MAX);
                };
                clientRect_ = {0, 0, extent(panelViewRect_[0], panelViewRect_[2]),
                               extent(panelViewRect_[1], panelViewRect_[3])};
            }
        }
    }
    // In these versions the registry's entry replaces whatever description the base class has
    // read.
    if (v < kFirstVersionWithContainerDescription)
        description_ = ModuleRegistry::instance().getModuleInfo(L"Container");
}

// Used when a load is abandoned: the links are forgotten, not deleted, because the archive deletes
// the objects it created. Deleting children here would free them twice.
void CContainer::DiscardLinks()
{
    CUG_with_patches::DiscardLinks();
    children_.clear();
    // The archive knows nothing of a manager made for old program names.
    if (patchManagerMadeHere_)
        delete patchManager_;
    patchManager_ = nullptr;
    patchManagerMadeHere_ = false;
    document_ = nullptr;
}

// --- tree calls ---

void CContainer::RegisterInDocument(bool flag)
{
    if (patchManager_)
        patchManager_->RegisterParameters(getDocument());
    CUG_with_patches::RegisterInDocument(flag);
    const std::vector<CDocOb*> children = children_;
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        (*it)->RegisterInDocument(flag);
}

void CContainer::Activate(bool fromArchive)
{
    // Only the root and a container that directly holds a patch automator get a manager of their
    // own here. Others that have none use the one getPatchManager finds through the base class.
    if ((!parent_ || holdsPatchAutomator()) && !patchManager_)
        patchManager_ = CPatchManager::Create(this);
    // The flag covers the base class's part of the activation and is down again before the
    // children are activated.
    activating_ = true;
    CUG_with_patches::Activate(fromArchive);
    activating_ = false;
    if (fromArchive)
    {
        // hideOptional_ was read by Serialize but takes effect here, after the base class has
        // activated the plugs.
        if (CPlug4* spare = findPlugByName(L"Spare"))
            spare->setHidden(hideOptional_);
        const std::vector<CDocOb*> children = children_;
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            (*it)->Activate(true);
    }
    else if (parent_)
        getOrCreateIoModule(false);
}

CQuillexDocBase* CContainer::getDocument() const
{
    return document_ ? document_ : CUG_with_patches::getDocument();
}

void CContainer::AttachToParent(CDocOb* parent)
{
    setParent(parent);
    if (patchManager_)
        patchManager_->setContainer(this);
    const std::vector<CDocOb*> children = children_;
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        (*it)->AttachToParent(this);
}

void CContainer::ResolveModuleInfo(bool rebindPlugs)
{
    CUG_with_patches::ResolveModuleInfo(rebindPlugs);
    // Objects whose description the registry set aside (it already held that
    // id) take the registered one; the others are left as they are.
    const ModuleRegistry& registry = ModuleRegistry::instance();
    it_doc_ob_recursive it(this);
    for (it.First(); !it.IsDone(); it.Next())
    {
        CDocOb* ob = it.CurrentItem();
        Module_Info* d = ob->getDescription();
        // Identity of the pointer decides, not the id: two descriptions may share an id, and an
        // object must not go on using the one the registry does not hold.
        if (d && registry.getModuleInfo(d->getId()) != d)
            ob->ResolveModuleInfo(rebindPlugs);
    }
}

CPatchManager* CContainer::getPatchManager() const
{
    return patchManager_ ? patchManager_ : CUG_with_patches::getPatchManager();
}

void CContainer::clearDspObject()
{
    CUG_with_patches::clearDspObject();
    for (CDocOb* c : children_)
        if (auto* m = dynamic_cast<CUG*>(c))
            m->clearDspObject();
}

void CContainer::UpdateDspInfoText()
{
    for (CDocOb* c : children_)
        if (auto* m = dynamic_cast<CUG*>(c))
            m->UpdateDspInfoText();
    CUG_with_patches::UpdateDspInfoText();
}

// --- views ---

DocRect CContainer::getViewRect(int32_t kind) const
{
    if (kind == kViewPanel)
        return panelViewRect_;
    if (kind == kViewStructure)
        return structureViewRect_;
    return {};
}

void CContainer::OpenView()
{
    if (CQuillexDocBase* doc = getDocument())
        doc->OpenView(this, kViewStructure, getName(), 0);
}

DocRect CContainer::getRect(int32_t kind) const
{
    return kind == kViewPanel ? ownPanelRect_ : CUG_with_patches::getRect(kind);
}

void CContainer::setRect(int32_t kind, const DocRect& rect)
{
    if (kind != kViewPanel)
    {
        CUG_with_patches::setRect(kind, rect);
        return;
    }
    // An unchanged rectangle sends no notification, so a view that writes back the value it was
    // just told does not start a loop.
    if (rect == ownPanelRect_)
        return;
    ownPanelRect_ = rect;
    // The view kind travels in the pointer argument itself. Receivers must convert it back to a
    // number and never dereference it.
    NotifyAll(NOTIFY_RECT, reinterpret_cast<void*>(intptr_t{kViewPanel}));
}

void CContainer::OnChildSelected(bool /*selected*/, CDocOb* child)
{
    // An exclusive selection leaves every other child unselected, whichever
    // way the one child went.
    const std::vector<CDocOb*> children = children_;
    for (CDocOb* c : children)
        if (c != child)
            c->setSelected(false, false);
}

DocPoint CContainer::getScrollPos(int32_t kind) const
{
    if (kind == kViewPanel)
        return panelScroll_;
    if (kind == kViewStructure)
        return structureScroll_;
    return {0, 0};
}

void CContainer::setScrollPos(int32_t kind, int32_t x, int32_t y)
{
    (kind == kViewPanel ? panelScroll_ : structureScroll_) = {x, y};
}

void CContainer::setControlsOnParent(bool on)
{
    controlsOnParent_ = on;
    markDocumentModified();
}

// Takes ownership of the manager and deletes the previous one, so pointers to the old manager are
// invalid afterwards. Null leaves the container without one.
void CContainer::setPatchManager(CPatchManager* manager)
{
    // Without this test, setting the same manager again would delete the one being kept.
    if (manager == patchManager_)
        return;
    delete patchManager_;
    patchManager_ = manager;
    if (patchManager_)
        patchManager_->setContainer(this);
}

// --- children ---

void CContainer::AddChild(CDocOb* child)
{
    // Wires go to the back and other objects to the front. Adding modules M1 and M2 and then wire
    // W1 gives M2, M1, W1, so a walk from the back meets the wire first and then the modules in
    // the order they were added.
    if (dynamic_cast<CLine2*>(child))
        children_.push_back(child);
    else
        children_.insert(children_.begin(), child);
    child->setParent(this);
    NotifyAll(NOTIFY_CHILD_ADDED, child);
}

// Takes the child off the list without deleting it or clearing its parent. A child that is not
// listed is ignored, which is the case for objects the destructor has already taken off.
void CContainer::RemoveChild(CDocOb* child)
{
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end())
        return;
    // The views of this container let go of the child's visuals first,
    // while the child is whole; then the child's own watchers hear it go.
    NotifyAll(NOTIFY_CHILD_REMOVED, child);
    child->NotifyUntilDetached(NOTIFY_GOING_AWAY);
    // The watchers may have changed the list.
    it = std::find(children_.begin(), children_.end(), child);
    if (it != children_.end())
        children_.erase(it);
}

CLine2* CContainer::ConnectPlugs(CPlug4* from, CPlug4* to)
{
    auto* wire = new CLine2(from, to);
    // The parent is set before activation, so the wire can reach its container and document while
    // it activates. AddChild sets it again and announces the finished wire.
    wire->setParent(this);
    wire->Activate(false);
    AddChild(wire);
    return wire;
}

bool CContainer::holdsPatchAutomator() const
{
    // Looks at direct children only; isUnderPatchAutomator extends the question to the enclosing
    // containers.
    for (CDocOb* c : children_)
        if (Module_Info* d = c->getDescription())
            if (d->getId() == L"QX Patch Automator")
                return true;
    return false;
}

bool CContainer::isUnderPatchAutomator() const
{
    for (const CDocOb* c = this; c; c = c->getParent())
        if (auto* k = dynamic_cast<const CContainer*>(c))
            if (k->holdsPatchAutomator())
                return true;
    return false;
}

bool CContainer::ignoresProgramChange() const
{
    // One container on the way up whose plug 3 reads "1" is enough: an inner "0" does not override
    // an outer "1".
    for (const CDocOb* c = this; c; c = c->getParent())
        if (auto* k = dynamic_cast<const CContainer*>(c))
            if (CPlug4* p = k->getPlug(3); p && p->getValueText() == L"1")
                return true;
    return false;
}

CPlug4* CContainer::findMidiInPlug() const
{
    // The first match in plug order wins. The spare plug is skipped because it is not a connection
    // in use but the one from which new plugs are made.
    for (CPlug4* p : plugs_)
        if (p->getDirection() == 0 && p->getDatatype() == DT_MIDI && !p->isSpareAutoDuplicate())
            return p;
    return nullptr;
}

CPlug4* CContainer::findMidiOutPlug() const
{
    for (CPlug4* p : plugs_)
        if (p->getDirection() == 1 && p->getDatatype() == DT_MIDI && !p->isSpareAutoDuplicate())
            return p;
    return nullptr;
}

int32_t CContainer::countPlugs(int32_t direction) const
{
    int32_t n = 0;
    for (CPlug4* p : plugs_)
        if (p->getDirection() == direction && p->getDatatype() == DT_FSAMPLE && !p->isSpareAutoDuplicate())
            ++n;
    return n;
}

CUG* CContainer::getOrCreateIoModule(bool leftmost)
{
    CUG* best = nullptr;
    for (CDocOb* c : children_)
    {
        auto* m = dynamic_cast<CUG*>(c);
        if (!m || !(m->getTypeFlags() & MI_IO_MODULE))
            continue;
        const int32_t left = m->getRect(kViewStructure)[0];
        const int32_t bestLeft = best ? best->getRect(kViewStructure)[0] : 0;
        // Ties differ by mode. With left edges 10, 40, 40 the rightmost search keeps the second
        // module, as a later one must be strictly further right; with 40, 10, 10 the leftmost
        // search ends on the third, as an equal edge replaces the earlier one.
        if (!best || (leftmost ? left <= bestLeft : left > bestLeft))
            best = m;
    }
    if (best)
        return best;
    // Without a registered IO module that has a DSP part nothing is made, so callers must expect
    // null.
    Module_Info* d = ModuleRegistry::instance().getModuleInfo(L"IO Mod");
    if (!d || !d->hasDspPart())
        return nullptr;
    CDocOb* made = d->CreateDocObject();
    // The registry's plain-module factory is a placeholder that makes nothing.
    if (!made && d->getDocFactory() == &createDefaultDocObject)
        made = new CUG(d);
    auto* io = dynamic_cast<CUG*>(made);
    if (!io)
    {
        delete made;
        return nullptr;
    }
    io->setParent(this);
    io->Activate(false);
    children_.insert(children_.begin(), io);
    io->setParent(this);
    NotifyAll(NOTIFY_CHILD_ADDED, io);
    // Moved after the announcement, so watchers that already know the module see this as an
    // ordinary move.
    io->MoveBy(kViewStructure, 20, 20);
    return io;
}

void CContainer::SendIntToDsp(int32_t id, int32_t value)
{
    CQuillexDocBase* doc = getDocument();
    if (!doc)
        return;
    uint8_t payload[4];
    // The bytes go out lowest first whatever the processor's order: 0x12345678 is sent as 78 56 34
    // 12. The unsigned cast gives negative values a defined bit pattern, so -1 becomes four bytes
    // of FF.
    for (int i = 0; i < 4; ++i)
        payload[i] = (uint8_t)((uint32_t)value >> (8 * i));
    doc->SendToDsp(getHandle(), id, payload, 4);
}

// --- programs ---

void CContainer::CopyProgram(int32_t first, int32_t last)
{
    if (!patchManager_)
        return;
    // Programs beyond the manager's range do not exist.
    first = std::max(first, 0);
    last = std::min(last, CPatchManager::kProgramCount - 1);
    // Numbering starts after the clamping: CopyProgram(-2, 1) begins at program 0 and gives
    // programs 0 and 1 the prefixes "(Copy 1) " and "(Copy 2) ". An empty range changes nothing.
    int32_t k = 1;
    for (int32_t i = first; i <= last; ++i, ++k)
        patchManager_->setProgramName(L"(Copy " + IntToString(k) + L") " + patchManager_->getProgramName(-1),
                                      i);
    if (first <= last)
        patchManager_->CopyCurrentProgram(first, last);
}

int32_t CContainer::getUniqueId()
{
    CQuillexDocBase* doc = getDocument();
    // The four appended blanks ensure that four characters can be read even from an empty text;
    // anything beyond the fourth is ignored.
    const std::wstring id = (doc ? doc->getPluginIdText() : std::wstring()) + L"    ";
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v * 256u + (uint32_t)(uint16_t)id[i];
    return (int32_t)v;
}

int32_t CContainer::getCurrentProgram()
{
    // Asks getPatchManager, so a container without its own manager can answer with an inherited
    // one's program, whereas setProgram acts on its own manager only.
    CPatchManager* pm = getPatchManager();
    return pm ? pm->getProgram() : 0;
}

void CContainer::setProgram(int32_t program)
{
    if (patchManager_)
        patchManager_->SetProgram(program);
}

void CContainer::setProgramName(const std::wstring& text)
{
    if (!patchManager_)
        return;
    patchManager_->setProgramName(text);
    NotifyProgramNamesChanged();
}

std::wstring CContainer::getProgramName()
{
    return patchManager_ ? patchManager_->getProgramName(-1) : std::wstring();
}

std::wstring CContainer::getProgramNameIndexed(int32_t program)
{
    return patchManager_ ? patchManager_->getProgramName(program) : std::wstring();
}

std::vector<uint8_t> CContainer::getChunk(bool isPreset)
{
    if (!patchManager_)
        return {};
    Archive ar;
    patchManager_->WriteChunk(ar, isPreset);
    return ar.getBytes();
}

bool CContainer::setChunk(const uint8_t* data, int32_t size, bool isPreset)
{
    // A negative size is refused before the cast to size_t below, which would turn it into an
    // enormous length.
    if (!patchManager_ || !data || size < 0)
        return false;
    try
    {
        Archive ar(data, (size_t)size);
        patchManager_->ReadChunk(ar, isPreset);
    }
    catch (const ArchiveException&)
    {
        // Only archive errors become a false answer; other exceptions, such as running out of
        // memory, pass through to the caller.
        return false;
    }
    return true;
}

} // namespace qx
