/*
 * Carries out what happens to plugs when wires come and go, and answers questions about a plug by
 * following its wires. Defaults and metadata come from a chain of decorators that ends in a pin
 * description. A wire added to a spare plug brings a fresh spare, a spare left without wires is
 * removed, and wires between enum plugs send events to the modules they reach. Boundary plugs
 * override these steps so that walks and changes cross to their pair. CanConnect holds the rules
 * to check before a wire is made, and PlugOrderLess gives the order of plugs.
 */
#include "qx_vst/document/objects/plug4.h"

#include <algorithm>

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/programs/host_bound_parameters.h"
#include "qx_vst/document/objects/line2.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/objects/plug_decorators.h"
#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/engine/values/datatype_names.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/description/plug_description_decorator.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_info.h"

namespace qx {

const ArchiveClass CPlug4::kArchiveClass("CPlug4", 1, &CPlug4::CreateObject);
const ArchiveClass CPlugSdk2Dynamic::kArchiveClass("CPlugSdk2Dynamic", 1, &CPlugSdk2Dynamic::CreateObject);
const ArchiveClass CPlugIO4::kArchiveClass("CPlugIO4", 1, &CPlugIO4::CreateObject);

namespace {
// Walks along wires and boundary pairs stop this deep: stored data can join
// plugs into loops that a walk would otherwise follow for ever.
constexpr int kMaxWalkDepth = 256;
thread_local int walkDepth = 0;
// Counts one nested call for as long as it lives, on a counter shared by the different walks of a
// thread. With a limit of 256 the 257th nested call is the first to be turned away, and it returns
// an empty answer instead of going on.
struct WalkGuard
{
    WalkGuard() { ++walkDepth; }
    ~WalkGuard() { --walkDepth; }
    bool tooDeep() const { return walkDepth > kMaxWalkDepth; }
};
} // namespace

CPlug4::~CPlug4()
{
    DisconnectWires();
    // Observers are told while the chain still exists, so a question they put to the plug while
    // letting go can still be answered.
    NotifyAll(NOTIFY_GOING_AWAY);
    if (chain_)
        chain_->ReleaseChain(this);
    chain_ = nullptr;
}

// --- archive ---

void CPlug4::readBody(Archive& ar)
{
    RequireLoadingArchive(ar, "plug");
    chain_ = ReadDescriptionLink(ar);
    // The versions differ in how the count is stored; the wire references after it are read the
    // same way.
    if (ar.getDocumentVersion() > kLastVersionWithWireLists)
    {
        // Every reference takes at least a tag.
        const uint32_t n = ar.ReadInt32Count(2, "archive: plug with a negative wire count");
        for (uint32_t i = 0; i < n; ++i)
            wires_.push_back(ar.ReadObjectAs<CLine2>());
    }
    else
    {
        const uint32_t n = ar.ReadCount(2);
        for (uint32_t i = 0; i < n; ++i)
            wires_.push_back(ar.ReadObjectAs<CLine2>());
    }
    // A null reference names no wire.
    wires_.erase(std::remove(wires_.begin(), wires_.end(), nullptr), wires_.end());
}

void CPlug4::Serialize(Archive& ar) { readBody(ar); }

void CPlug4::DiscardLinks()
{
    // With the wire list and chain emptied, the destructor neither deletes wires nor releases
    // decorators, which the loader deletes itself.
    chain_ = nullptr;
    owner_ = nullptr;
    wires_.clear();
}

void CPlugIO4::Serialize(Archive& ar)
{
    readBody(ar);
    uint16_t direction = 0, datatype = 0;
    ar >> direction >> datatype;
    direction_ = direction;
    datatype_ = datatype;
    // The other side may still be half read; the loader checks that both
    // sides name each other once everything is in.
    pair_ = ar.ReadObjectAs<CPlugIO4>();
}

void CPlugIO4::DiscardLinks()
{
    CPlug4::DiscardLinks();
    pair_ = nullptr;
}

// Clears the partner's pointer too, which would otherwise be left naming a deleted plug.
CPlugIO4::~CPlugIO4() { setPair(nullptr); }

// --- chain ---

void CPlug4::AddDecorator(IPlugDescriptionDecorator* decorator) { InsertIntoChain(chain_, decorator); }

void CPlug4::RemoveDecorator(IPlugDescriptionDecorator* decorator) { RemoveFromChain(chain_, decorator); }

IPlugDescriptionDecorator* CPlug4::getInnermost() const
{
    IPlugDescriptionDecorator* d = chain_;
    while (d && d->getDecorated())
        d = d->getDecorated();
    return d;
}

// Swaps the description at the inner end of the chain for the one the owner's present description
// holds for the same pin, and leaves the decorators around it in place. If no such pin is found
// the chain stays as it was.
void CPlug4::RelinkDescription()
{
    if (!chain_ || !owner_ || !owner_->getDescription())
        return;
    IPlugDescriptionDecorator* prev = nullptr;
    IPlugDescriptionDecorator* inner = chain_;
    while (inner->getDecorated())
    {
        prev = inner;
        inner = inner->getDecorated();
    }
    Module_Info* mi = owner_->getDescription();
    int32_t id = inner->getPinId(this);
    InterfaceObject* found = nullptr;
    // Such a plug is looked up among the GUI pins first. Failing that, its own id replaces the pin
    // id for the search among the DSP pins.
    if (isGuiPlug() && !isSdk2Plug() && inner->hasFlag0x400(this))
    {
        found = mi->getGuiPin(id);
        if (!found)
            id = getId();
    }
    if (!found)
        found = mi->getDspPin(id);
    if (!found || found == inner)
        return;
    // Without decorators the chain is the description itself, so the head pointer has to change.
    if (prev)
        prev->setDecorated(found);
    else
        chain_ = found;
}

// --- IPlug hooks ---

int32_t CPlug4::getOwnerDspPlugNumber() const
{
    return owner_ ? owner_->getDspPlugPosition(const_cast<CPlug4*>(this)) : -1;
}

void CPlug4::OnDefaultChanged(bool notifyOwner)
{
    // A false notifyOwner withholds this one call; the modified mark and the GUI value follow
    // either way.
    if (notifyOwner && owner_)
        owner_->OnPropertyChanged(this);
    if (owner_)
        owner_->markDocumentModified();
    ApplyDefaultToGuiValue(this);
}

void CPlug4::OnNameChanged(const std::wstring& name)
{
    // Names set while a project is still loading stop here; otherwise reading a project would mark
    // it modified.
    if (!owner_ || !owner_->getDocument() || !owner_->getDocument()->isLoaded())
        return;
    // Observers receive a pointer to this local copy, which is valid during the call and not after
    // it.
    std::wstring text = name;
    NotifyAll(NOTIFY_CAPTION, &text);
    owner_->RefreshEnumPlugs();
    owner_->markDocumentModified();
}

// --- queries ---

bool CPlug4::isConnectedTo(const CPlug4* plug) const
{
    for (CLine2* w : wires_)
        if (w->getFrom() == plug || w->getTo() == plug)
            return true;
    return false;
}

CPlug4* CPlug4::getFirstPeer() const { return wires_.empty() ? nullptr : wires_.front()->getOtherEnd(this); }

bool CPlug4::hasDspPeer() const
{
    for (CLine2* w : wires_)
        if (CPlug4* other = w->getOtherEnd(this))
            if (other->getOwner() && !other->getOwner()->isDspExcluded())
                return true;
    return false;
}

std::wstring CPlug4::getEnumList()
{
    WalkGuard guard;
    if (guard.tooDeep())
        return {};
    // An sdk2 plug holds its own list when it is an output, another plug when it is an input. The
    // rest ask the plug on their first wire, and without a wire the list is empty. For an enum
    // plug the owner may put another list in place of the metadata.
    if (isSdk2Plug() == (getDirection() == 1))
    {
        const std::wstring meta = chain_->getMetaData(this);
        if (getDatatype() != DT_ENUM || !owner_)
            return meta;
        return owner_->getPlugNameList(this, meta);
    }
    if (CPlug4* peer = getFirstPeer())
        return peer->getEnumList();
    return {};
}

// Returns this plug if it already has the wanted direction, otherwise searches on from the far end
// of its first wire; further wires are not tried. An unconnected input asked for an output gives
// null.
CPlug4* CPlug4::findInDirection(int32_t direction)
{
    WalkGuard guard;
    if (guard.tooDeep())
        return nullptr;
    if (getDirection() == direction)
        return this;
    CPlug4* peer = getFirstPeer();
    return peer ? peer->findInDirection(direction) : nullptr;
}

void* CPlug4::getVariable() { return chain_->getGuiVariable(this); }

// --- changes ---

void CPlug4::setValueText(const std::wstring& text)
{
    // An output that is neither a GUI plug nor flagged 0x20 ignores the text. setDefault turns the
    // same plugs away but passes the text on through the chain's quiet call.
    if (getDirection() == 0 || isGuiPlug() || hasFlag0x20())
        chain_->setDefault(this, text);
}

void CPlug4::setDefault(const std::wstring& text)
{
    if (getDirection() == 1 && !isGuiPlug() && !hasFlag0x20())
        return;
    chain_->setDefaultQuiet(this, text);
}

void CPlug4::AddWire(CLine2* wire)
{
    // Asked before the list grows, so that the answer describes the plug as it was without this
    // wire.
    const bool wasSpare = isSpareAutoDuplicate();
    wires_.push_back(wire);
    if (owner_)
        owner_->OnPlugConnected(this);
    // The first wire on a plug with flag 0x20 gives it the default of the input at the wire's far
    // end.
    if (hasFlag0x20() && wires_.size() == 1 && wire->getTo())
        setValueText(wire->getTo()->getDefault());
    if (wasSpare && owner_)
    {
        if (isAutoRename())
            if (CPlug4* other = wire->getOtherEnd(this))
                setName(other->getName());
        // The spare is now in use, so a new one takes its place for the next wire. It is activated
        // as a new plug, not as one from an archive.
        if (CPlug4* spare = Duplicate())
        {
            owner_->AddPlug(spare);
            spare->Activate(false);
        }
    }
    if (getDatatype() == DT_ENUM)
    {
        if (!isGuiPlug())
            PropagateIn(this, PLUG_EVENT_CONNECTED);
        if (isSdk2Plug())
            PropagateOut(this, PLUG_EVENT_CONNECTED);
    }
    chain_->OnWireAdded(this, wire);
}

void CPlug4::Activate(bool fromArchive)
{
    chain_->OnActivate(this, fromArchive ? 1 : 0);
    // A plug tied to a host control makes the parameter that carries its
    // values, whose DSP twin serves the module's pin. Not made here: the
    // container settings, which are the project's own (one made with its
    // default would change the graph: an oversampling rate of 2), and the
    // five program views, which have no DSP side and are made by the panel.
    if (!owner_ || !isHostControlPlug())
        return;
    // An id of -1 means the plug names no host control itself, so its name is looked up instead.
    int32_t id = getHostControlId();
    if (id == -1)
        id = HostControlFromName(getName());
    if (!isHostControlId(id) || id <= HC_PROGRAM_NAME || HostControlIsContainerSetting(id))
        return;
    if (CPatchManager* pm = owner_->getPatchManager())
        pm->getHostControlParameter(id, true, dynamic_cast<CUG*>(owner_->getParent()));
}

void CPlug4::RemoveWire(CLine2* wire)
{
    if (wire->getTo() == this && isGuiPlug())
        PropagateOut(this, PLUG_EVENT_UPDATE);
    wires_.erase(std::remove(wires_.begin(), wires_.end(), wire), wires_.end());
}

void CPlug4::OnWireRemoved(CLine2*)
{
    // RemovePlug deletes this plug, so the owner and its container are held in locals and no
    // member may be touched after that call. The index test passes over a plug its owner has
    // already taken off the list.
    CUG* owner = owner_;
    if (!owner)
        return;
    owner->OnPlugDisconnected(this);
    if (isRemovableSpare() && owner->getPlugIndex(this) >= 0)
    {
        CDocOb* container = owner->getParent();
        owner->RemovePlug(this); // deletes this
        if (container)
            container->NotifyAll(NOTIFY_CHILD_CHANGED, owner);
    }
}

void CPlug4::DisconnectWires()
{
    // The wire forgets this end and leaves the list before it is deleted, so its destructor calls
    // the far plug alone. Otherwise OnWireRemoved would run here and could delete a spare that is
    // already being destroyed. Taking the front wire each time avoids holding an iterator across
    // the delete.
    while (!wires_.empty())
    {
        CLine2* w = wires_.front();
        w->ForgetEnd(this);
        wires_.erase(wires_.begin());
        w->Delete();
    }
}

void CPlug4::PropagateIn(CPlug4* origin, int code)
{
    WalkGuard guard;
    if (guard.tooDeep())
        return;
    // The walk against the flow ends at an output, whose owner hears of origin as the partner.
    // When it starts at an output it ends there at once, and the owner is given the same plug as
    // both plug and partner.
    if (getDirection() == 1)
    {
        if (owner_)
            owner_->OnPlugEvent(this, origin, code);
        return;
    }
    // The loop runs over a copy, because an owner's OnPlugEvent may add wires to this plug and so
    // invalidate iterators into wires_.
    const std::vector<CLine2*> wires = wires_;
    for (CLine2* w : wires)
        if (w->getTo() == this && w->getFrom())
            w->getFrom()->PropagateIn(origin, code);
}

void CPlug4::PropagateOut(CPlug4* origin, int code)
{
    WalkGuard guard;
    if (guard.tooDeep())
        return;
    // The mirror of PropagateIn: it follows the flow and ends at an input, whose owner is told.
    if (getDirection() == 0)
    {
        if (owner_)
            owner_->OnPlugEvent(this, origin, code);
        return;
    }
    const std::vector<CLine2*> wires = wires_;
    for (CLine2* w : wires)
        if (w->getFrom() == this && w->getTo())
            w->getTo()->PropagateOut(origin, code);
}

CPlug4* CPlug4::Duplicate()
{
    // A new plug is built from the same pin description, so the chain must end in an
    // InterfaceObject; otherwise, or without an owner, there is no duplicate. The caller still has
    // to add the result to the owner.
    auto* pin = dynamic_cast<InterfaceObject*>(getInnermost());
    if (!owner_ || !pin)
        return nullptr;
    CPlug4* plug = owner_->CreatePlug(pin);
    if (!pin->isAutoDuplicate(this))
        return plug;
    Module_Info* mi = owner_->getDescription();
    if (mi && mi->getSdkVersion() == 2)
    {
        // The new id follows that of the last plug in the list: after a last id of 4 it is 5, and
        // in a module without plugs it is 0.
        const int32_t last =
            owner_->getPlugCount() ? owner_->getPlug(owner_->getPlugCount() - 1)->getId() : -1;
        plug->setId(last + 1);
    }
    // Duplicated parameters need the patch manager, which this layer does not hold yet.
    return plug;
}

// --- container boundary plugs ---

void CPlugIO4::setPair(CPlugIO4* pair)
{
    // Keeps pairing mutual. If a first plug is paired with a second and a third with a fourth,
    // pairing the first with the third leaves the second and fourth without a pair. Null just
    // parts the present pair.
    if (pair_ == pair)
        return;
    if (pair_ && pair_->pair_ == this)
        pair_->pair_ = nullptr;
    pair_ = pair;
    if (pair_)
    {
        if (pair_->pair_ && pair_->pair_ != this)
            pair_->pair_->pair_ = nullptr;
        pair_->pair_ = this;
    }
}

// One side without wires is not enough: a wire on the pair still needs both plugs.
bool CPlugIO4::isRemovableSpare() { return wires_.empty() && (!pair_ || pair_->wires_.empty()); }

bool CPlugIO4::isGuiPlug()
{
    // A boundary plug takes its kind from the first wire that has a far end, on its own side and
    // then on its pair's. A boundary plug at that far end counts as not GUI instead of being
    // asked, since the two could ask each other without end. With no wires on either side the
    // answer is false.
    for (CLine2* w : wires_)
        if (CPlug4* other = w->getOtherEnd(this))
            return other->isIoPlug() ? false : other->isGuiPlug();
    if (pair_)
        for (CLine2* w : pair_->wires_)
            if (CPlug4* other = w->getOtherEnd(pair_))
                return other->isIoPlug() ? false : other->isGuiPlug();
    return false;
}

std::wstring CPlugIO4::getOwnerText()
{
    // GUI plugs take the text from an output and others from an input; getEnumList chooses the
    // same way.
    CPlug4* p = findInDirection(isGuiPlug() ? 1 : 0);
    return p ? p->getOwnerText() : std::wstring();
}

std::wstring CPlugIO4::getEnumList()
{
    CPlug4* p = findInDirection(isGuiPlug() ? 1 : 0);
    return p ? p->getEnumList() : std::wstring();
}

std::array<double, 4> CPlugIO4::getRange()
{
    CPlug4* p = findInDirection(0);
    return p ? p->getRange() : std::array<double, 4>{10, 0, 10, 0};
}

void CPlugIO4::setName(const std::wstring& text)
{
    CPlug4::setName(text);
    // The comparison stops the two plugs from renaming each other for ever.
    if (pair_ && pair_->getName() != text)
        pair_->setName(text);
}

void CPlugIO4::AddWire(CLine2* wire)
{
    // Wiring a spare on an IO module opens a new way through the container's boundary. The
    // container's last spare becomes the pair, and both sides take their datatype and name from
    // the plug at the wire's other end. If that plug is an output, this side becomes an input (0)
    // and the pair an output (1); if it is an input, the other way round.
    CPlugIO4* newPair = nullptr;
    if (isSpareAutoDuplicate() && owner_)
    {
        CPlug4* other = wire->getOtherEnd(this);
        // The module across the boundary is the container when this plug sits on
        // its IO module; the IO module inside is the container's business.
        CUG* across = nullptr;
        if (owner_->getTypeFlags() & 4)
            across = dynamic_cast<CUG*>(owner_->getParent());
        if (other && across)
            if (CPlugIO4* spare = across->findLastSparePlug())
            {
                setPair(spare);
                datatype_ = spare->datatype_ = other->getDatatype();
                if (other->getDirection() == 1)
                {
                    direction_ = 0;
                    spare->direction_ = 1;
                }
                else
                {
                    direction_ = 1;
                    spare->direction_ = 0;
                    // The direction is set first, because setValueText ignores text for an
                    // ordinary output. The container's new input starts with the default of the
                    // plug it will feed.
                    spare->setValueText(other->getDefault());
                }
                setName(other->getName());
                newPair = spare;
            }
    }
    // Runs after the pairing because it reads the datatype and direction to send enum events,
    // which can then cross to the new pair.
    CPlug4::AddWire(wire);
    // The container has used up its spare as well, so it gets another.
    if (newPair && newPair->owner_)
        if (CPlug4* dup = newPair->Duplicate())
        {
            newPair->owner_->AddPlug(dup);
            dup->Activate(false);
            newPair->setName(getName());
        }
}

void CPlugIO4::OnRemove()
{
    // The link is cut before the partner is removed, so that the partner's own OnRemove, if it
    // runs, finds no pair and does not come back here.
    CPlugIO4* former = pair_;
    setPair(nullptr);
    if (!former || !former->owner_)
        return;
    CUG* owner = former->owner_;
    CDocOb* container = owner->getParent();
    owner->RemovePlug(former);
    if (container)
        container->NotifyAll(NOTIFY_CHILD_CHANGED, owner);
}

void CPlugIO4::PropagateIn(CPlug4* origin, int code)
{
    WalkGuard guard;
    if (guard.tooDeep())
        return;
    // An output on the boundary is not the source of the signal. The walk crosses to the pair,
    // which is normally an input, and goes on along that plug's wires; without a pair it ends
    // quietly.
    if (getDirection() == 1)
    {
        if (pair_)
            pair_->PropagateIn(origin, code);
        return;
    }
    CPlug4::PropagateIn(origin, code);
}

void CPlugIO4::PropagateOut(CPlug4* origin, int code)
{
    WalkGuard guard;
    if (guard.tooDeep())
        return;
    if (getDirection() == 0)
    {
        if (pair_)
            pair_->PropagateOut(origin, code);
        return;
    }
    CPlug4::PropagateOut(origin, code);
}

CPlug4* CPlugIO4::findInDirection(int32_t direction)
{
    // A boundary plug is not an answer even when its direction fits. The search crosses to the
    // pair and goes on from there, so it ends at an ordinary plug or at null.
    if (getDirection() == direction)
        return pair_ ? pair_->findInDirection(direction) : nullptr;
    return CPlug4::findInDirection(direction);
}

void* CPlugIO4::getVariable()
{
    if (!isGuiPlug())
        return nullptr;
    CPlug4* p = findInDirection(1);
    return p ? p->getVariable() : nullptr;
}

// --- connection rules ---

bool CanConnect(CPlug4* first, CPlug4* second, std::wstring& message)
{
    // A refusal leaves its reason in message, except for a plug paired with itself, which is
    // refused with the text empty.
    message.clear();
    if (first == second)
        return false;
    if (first->getOwner() == second->getOwner())
    {
        message = L"Can't connect module to itself.";
        return false;
    }
    // A boundary plug without wires on either side takes its direction and type from its first
    // wire. If either end is such a plug, the tests for direction, datatype and GUI kind are
    // skipped.
    auto isOpenIo = [](CPlug4* p) {
        if (!p->isIoPlug() || p->getWireCount() > 0)
            return false;
        auto* io = static_cast<CPlugIO4*>(p);
        return !io->getPair() || io->getPair()->getWireCount() == 0;
    };
    if (!isOpenIo(first) && !isOpenIo(second))
    {
        if (first->getDirection() == second->getDirection())
        {
            message = L"Can't connect. An output must go to an input (plugs on the left = Inputs, "
                      L"right = Outputs";
            return false;
        }
        if (first->getDatatype() != second->getDatatype())
        {
            message = L"Can't connect different plug types (eg you can't connect a voltage p_to a "
                      L"filename)";
            return false;
        }
        if (first->isGuiPlug() != second->isGuiPlug())
        {
            message = L"Can't connect different plug types (GUI->DSP)";
            return false;
        }
    }
    if (!first->canAcceptWire())
    {
        message = L"This type of plug accepts only one output";
        return false;
    }
    if (!second->canAcceptWire())
    {
        message = L"This type of plug accepts only one input";
        return false;
    }
    if (second->getDatatype() == DT_ENUM)
    {
        CPlug4* out = first->getDirection() == 1 ? first : second;
        CPlug4* in = out == first ? second : first;
        // For GUI plugs the roles are exchanged: the input's wires are counted and the output's
        // flag is asked.
        if (first->isGuiPlug())
            std::swap(out, in);
        // The lists are compared when the counted plug already has a wire, so a first wire may
        // bring any list. They are not compared when lacksFlag0x4000 is false.
        if (out->getWireCount() > 0 && in->lacksFlag0x4000() &&
            !EnumListsEqual(second->getEnumList(), first->getEnumList()))
        {
            message = L"These plug's lists are not compatible";
            return false;
        }
    }
    if (first->isConnectedTo(second))
    {
        message = L"These two plugs are already connected";
        return false;
    }
    return true;
}

// Ordinary plugs come before boundary plugs, then GUI plugs before DSP plugs, then lower ids
// first. Flag 0x1000 on the owner drops the GUI step: a GUI plug with id 3 normally precedes a DSP
// plug with id 0, but follows it under that flag. The flag is read from the owner of a alone, so
// both plugs should belong to one module.
bool PlugOrderLess(CPlug4* a, CPlug4* b)
{
    const bool ioA = a->isIoPlug(), ioB = b->isIoPlug();
    if (ioA != ioB)
        return !ioA;
    const bool guiA = a->isGuiPlug(), guiB = b->isGuiPlug();
    const bool fromInstance = a->getOwner() && (a->getOwner()->getTypeFlags() & 0x1000) != 0;
    if (guiA != guiB && !fromInstance)
        return guiA;
    return a->getId() < b->getId();
}

} // namespace qx
