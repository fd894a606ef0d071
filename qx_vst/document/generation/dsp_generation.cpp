#include "qx_vst/document/generation/dsp_generation.h"

#include <string>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/objects/line2.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/generation/soundfont_doc.h"
#include "qx_vst/engine/values/datatype_names.h"
#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/document_enum_list.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/qx_exception.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/graph/oversampler_filters.h"
#include "qx_vst/engine/graph/ug_oversampler.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/engine/graph/uplug.h"
#include "qx_vst/engine/sampling/soundfont_bank.h"
#include "qx_vst/registry/module_info.h"

namespace qx {

namespace {

constexpr uint32_t kTypeIoModule = 0x4;
constexpr uint32_t kTypeKeepsContainer = 0x40;

bool isDspPlug(CPlug4& p) { return !p.isGuiPlug() || p.isUiAndDsp(); }

bool hasOwnPlug(CPlug4& p) { return !p.hasFlag0x40() && !p.isAutoDuplicate(); }

std::string narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w)
        s.push_back(c < 256 ? (char)c : '?');
    return s;
}

// Gives a new unit generator its master, handle, buffers and storage.
void AttachToMaster(ug_base& dsp, CDocOb& doc, IQxAudioMaster* master)
{
    dsp.master = master;
    if (master)
    {
        if (doc.getHandle() >= 0)
            master->RegisterHandle(&dsp, doc.getHandle());
        else
            master->AllocateHandle(&dsp);
    }
    dsp.CreateAudioBuffers();
    dsp.CreateAllPlugStorage();
}

// Rate and filter: the container's own setting only.
int32_t readOwn(const CContainer& c, int32_t hostControl, int32_t fallback)
{
    int32_t v = fallback;
    getOwnContainerSetting(c, hostControl, v);
    return v;
}

bool holdsNoteSourceOrVoiceManager(const CContainer& c)
{
    for (CDocOb* child : c.getChildren())
        if (auto* m = dynamic_cast<CUG*>(child))
            if ((m->getTypeFlags() & kTypeKeepsContainer) && !isKeptOutOfDsp(*m))
                return true;
    return false;
}

bool canFlatten(const CContainer& s)
{
    if (s.getOwnPatchManager())
        return false;
    if (readOwn(s, kHostControlOversamplingRate, 0) != 0)
        return false;
    return !holdsNoteSourceOrVoiceManager(s);
}

void GenerateChildren(CContainer& c, ug_container& target, ug_container* owner, const CContainer& root);
void SetDefaultsBelow(CContainer& container);

// An oversampled sub-container: its own unit generator e becomes the inner
// patch of a ug_oversampler, which takes its place in target. The settings
// are checked before anything is made, so a refusal leaves nothing behind.
void GenerateOversampled(CContainer& s, ug_container& target, ug_container* owner, const CContainer& root,
                         int32_t rate)
{
    const int32_t setting = readOwn(s, kHostControlOversamplingFilter, kOversamplerFallbackSetting);
    const std::wstring why = ug_oversampler::CheckSettings(rate, setting);
    if (!why.empty())
        throw QxException{0, nullptr, 0, L"The container \"" + s.getName() + L"\" " + why, {}};
    ug_base* made = s.CUG::CreateDspObject();
    auto* e = dynamic_cast<ug_container*>(made);
    if (!e)
    {
        delete made;
        s.setDspObject(nullptr);
        return;
    }
    // The boundary plugs are the ones the oversampler routes through its filters.
    for (CPlug4* q : s.getPlugs())
        if (q->isIoPlug())
            if (UPlug* u = s.getDspLink(q))
                u->flags |= PF_BOUNDARY;
    auto* os = new ug_oversampler();
    target.AddModule(os);
    os->master = target.master;
    if (target.master)
        target.master->AllocateHandle(os);
    os->patchManagerContainer = owner;
    AttachToMaster(*e, s, target.master);
    os->Setup(e, rate, setting, true); // owns e from here
    if (!s.getOwnPatchManager())
        os->CreatePatchManagerProxy();
    GenerateChildren(s, *e, e, root);
    // The inner patch is finished here, so its defaults come first.
    SetDefaultsBelow(s);
    os->ConnectInner(false);
    s.setDspObject(os);
    ConnectPatchParameters(s, target);
}

// A sub-container: kept as its own unit generator in target, or flattened
// so that its children land in target.
void GenerateSubContainer(CContainer& s, ug_container& target, ug_container* owner, const CContainer& root)
{
    if (const int32_t rate = readOwn(s, kHostControlOversamplingRate, 0); rate != 0)
    {
        GenerateOversampled(s, target, owner, root, rate);
        return;
    }
    ug_base* made = s.CUG::CreateDspObject();
    auto* e = dynamic_cast<ug_container*>(made);
    if (!e)
    {
        // A "Container" description that makes no container cannot hold the children.
        delete made;
        s.setDspObject(nullptr);
        return;
    }
    target.AddModule(e);
    AttachToMaster(*e, s, target.master);
    e->patchManagerContainer = owner;
    if (canFlatten(s))
        GenerateChildren(s, target, owner, root);
    else
        GenerateChildren(s, *e, owner, root);
    ConnectPatchParameters(s, target);
}

// A boundary plug leads nowhere when its other side has no wire to a
// module that makes a unit generator (a further boundary counts as leading
// on, and the boundary of root, the container the build started from,
// leads to the host). The project's root sits inside the document's
// top-level object, so "has no parent" does not find it.
bool isDeadEnd(CPlug4& q, const CContainer& root)
{
    auto* io = dynamic_cast<CPlugIO4*>(&q);
    if (!io)
        return false;
    CPlugIO4* inner = io->getPair();
    if (!inner)
        return true;
    // The root's own boundary meets the host ports.
    if (inner->getOwner() == &root)
        return false;
    for (CLine2* w : inner->getWires())
    {
        CPlug4* far = w->getOtherEnd(inner);
        CUG* owner = far ? far->getOwner() : nullptr;
        if (owner && (far->isIoPlug() || !isKeptOutOfDsp(*owner)))
            return false;
    }
    return true;
}

// Every wire that leaves an output of a child of c and ends at a module
// that got a unit generator becomes a DSP connection.
void ConnectWires(CContainer& c, const CContainer& root)
{
    for (CDocOb* child : c.getChildren())
    {
        auto* m = dynamic_cast<CUG*>(child);
        if (!m || !m->getDspObject())
            continue;
        for (CPlug4* p : m->getPlugs())
        {
            if (p->getDirection() != DR_OUT || p->isGuiPlug())
                continue;
            UPlug* from = m->getDspLink(p);
            if (!from)
                continue;
            for (CLine2* w : p->getWires())
            {
                CPlug4* q = w->getTo() == p ? w->getFrom() : w->getTo();
                CUG* to = q ? q->getOwner() : nullptr;
                UPlug* into = to && to->getDspObject() && !isDeadEnd(*q, root) ? to->getDspLink(q) : nullptr;
                if (into)
                    ug_base::Connect(from, into);
            }
        }
    }
}

void GenerateChildren(CContainer& c, ug_container& target, ug_container* owner, const CContainer& root)
{
    auto* d = static_cast<ug_container*>(c.getDspObject());
    if (CPatchManager* pm = c.getOwnPatchManager())
    {
        d->patchManagerContainer = d;
        owner = d;
        pm->AttachToDsp(d);
    }
    d->getPatchParameterSetter();
    // Polyphony and reserve: the first container outward with a setting.
    d->setPolyphony(getContainerSettingOutward(c, kHostControlPolyphony, 6));
    d->setReserveVoices(getContainerSettingOutward(c, kHostControlReserveVoices, 3));
    for (CDocOb* child : c.getChildren())
    {
        if (auto* s = dynamic_cast<CContainer*>(child))
            GenerateSubContainer(*s, target, owner, root);
        else if (auto* m = dynamic_cast<CUG*>(child))
            m->AddToDspContainer(&target, owner);
    }
    if (c.getOwnPatchManager())
        d->CreatePatchAutomator();
    ConnectWires(c, root);
}

void SetDefaultsOf(CUG& m)
{
    ug_base* dsp = m.getDspObject();
    if (!dsp)
        return;
    for (CPlug4* p : m.getPlugs())
    {
        UPlug* u = m.getDspLink(p);
        // An oversampled container's plugs lead to the oversampler's.
        if (u && u->redirect && u->redirect->owner == dsp)
            u = u->redirect;
        if (!u || u->owner != dsp || u->direction != DR_IN || u->isMidi() || !u->connections.empty())
            continue;
        // An empty default is a zero (empty text): an input nothing drives
        // must still read a value, never a missing buffer.
        u->SetDefaultFromText(narrow(p->getDefault()));
    }
    // An audio input of the module that no document plug reaches (the
    // project's plug does not fit the module's pin) reads zero likewise.
    for (UPlug* u : dsp->plugs)
        if (u->direction == DR_IN && u->datatype == DT_FSAMPLE && u->bufferMember && u->connections.empty() &&
            !u->getBuffer())
            u->SetDefaultFromText("");
}

void SetDefaultsBelow(CContainer& container)
{
    for (CDocOb* child : container.getChildren())
    {
        if (auto* s = dynamic_cast<CContainer*>(child))
            // An oversampled container set its inner defaults while it was built.
            if (!dynamic_cast<ug_oversampler*>(s->getDspObject()))
                SetDefaultsBelow(*s);
        if (auto* m = dynamic_cast<CUG*>(child))
            SetDefaultsOf(*m);
    }
}

// The manager holding the twin of parameter h for a plug in box: outward
// through the oversamplers, whose inner containers hold a proxy only.
IDspPatchManager* TwinManager(ug_container* box, int32_t h)
{
    while (box)
    {
        IDspPatchManager* m = box->getPatchManager();
        if (m && m->findParameter(h))
            return m;
        ug_container* top = box;
        while (top->container)
            top = top->container;
        auto* os = dynamic_cast<ug_oversampler*>(top->master);
        box = os ? os->container : nullptr;
    }
    return nullptr;
}

} // namespace

bool isKeptOutOfDsp(const CUG& module)
{
    Module_Info* d = module.getDescription();
    if (!d || !d->isAvailable() || module.isDspExcluded())
        return true;
    for (CDocOb* x = module.getParent(); x; x = x->getParent())
        if (auto* k = dynamic_cast<CUG*>(x))
            if (k->isDspExcluded())
                return true;
    return false;
}

void SetupFromDocument(ug_base& dsp, CUG& doc)
{
    dsp.CreateFixedPlugs();
    if (dsp.plugs.empty())
    {
        // A module that only lists its pins gets one plug per fixed pin,
        // bound to the variables the list names.
        std::vector<InterfaceObject*> pins;
        dsp.getPinList(pins);
        for (InterfaceObject* d : pins)
        {
            const uint32_t f = d->flags();
            const bool guiOnly = (f & IO_UI_COMMUNICATION) && !(f & IO_UI_AND_DSP);
            if (!guiOnly && !(f & (IO_VARIABLE_COUNT | IO_AUTODUPLICATE)))
                dsp.AddPlug(UPlug::UPlugFromDescription(&dsp, d));
            delete d;
        }
    }
    dsp.documentObject = &doc;
    for (CPlug4* q : doc.getPlugs())
    {
        UPlug* link = nullptr;
        if (!isDspPlug(*q))
            link = nullptr;
        else if (hasOwnPlug(*q))
        {
            link = dsp.getPlugById(q->getId()); // null when the module lacks that pin
            // A wire there would be lost without a word: the project does not
            // fit this module.
            if (!link && !q->getWires().empty())
                throw QxException{0,
                                  nullptr,
                                  0,
                                  L"The module \"" + doc.getName() + L"\" has no pin " +
                                      std::to_wstring(q->getId()) +
                                      L" for the wire the project "
                                      L"connects there.",
                                  {}};
        }
        else if (!q->isSpareAutoDuplicate())
            link = dsp.AddPlug(q->getDirection(), q->getDatatype());
        doc.setDspLink(q, link);
    }
    // A SoundFont module takes the bank its "File Name" names.
    if (auto* soundfont = dynamic_cast<SoundfontBankUser*>(&dsp))
        LoadSoundfontForDsp(doc, *soundfont);
    // A module choosing list entries takes the list its first enum output
    // presents (its own, or that of the plug it is wired to).
    if (auto* lists = dynamic_cast<DocumentEnumListUser*>(&dsp))
        if (CPlug4* out = doc.findNthPlug(DR_OUT, DT_ENUM, 0))
            lists->setEnumListText(out->getEnumList());
}

void ConnectPatchParameters(CUG& doc, ug_container& target)
{
    CPatchManager* pm = doc.getPatchManager();
    for (CPlug4* p : doc.getPlugs())
    {
        UPlug* u = doc.getDspLink(p);
        if (!u)
            continue;
        if (p->isHostControlPlug())
        {
            int32_t id = p->getHostControlId();
            if (id == -1)
                id = HostControlFromName(p->getName());
            // Only inputs take host-control values; one that nothing serves
            // is a plain input and keeps its default.
            if (u->direction != DR_IN)
                continue;
            if (!isHostControlId(id))
            {
                u->flags &= ~PF_HOST_CONTROL;
                if (u->owner)
                    u->owner->ShowMessage(L"the pin \"" + p->getName() +
                                          L"\" is bound to a host control that does not "
                                          L"exist (" +
                                          std::to_wstring(id) + L"); it keeps its default.");
                continue;
            }
            ug_container* box = u->owner && u->owner->container ? u->owner->container : &target;
            box->ConnectHostControl(id, u);
            continue;
        }
        if (!p->isParameterPlug() || !pm)
            continue;
        // The DSP twin holds the value alone; a plug bound to another field
        // of the parameter keeps its default.
        if (p->getDescription()->getParameterField(p) != PF_VALUE)
            continue;
        PatchParameter_base* param = pm->getParameter(&doc, p->getParameterId());
        ug_container* box = u->owner && u->owner->container ? u->owner->container : &target;
        IDspPatchManager* dspPm = param ? TwinManager(box, param->getHandle()) : nullptr;
        // Without a twin nothing would ever drive the plug: it keeps its default.
        if (!dspPm)
            continue;
        const int32_t h = param->getHandle();
        if (u->direction == DR_OUT)
            dspPm->ConnectParameterPlug(h, u); // its values come back through the watcher
        else if (ParameterSetterConnector connect = getParameterSetterConnector())
            if (ug_base* setter = box->getPatchParameterSetter())
                connect(setter, h, u);
    }
}

void SetPinDefaults(CContainer& container) { SetDefaultsBelow(container); }

ug_container* GenerateDspGraph(CContainer& root, QxAudioMaster& master)
{
    root.clearDspObject();
    ug_base* made = root.CUG::CreateDspObject();
    auto* dsp = dynamic_cast<ug_container*>(made);
    if (!dsp)
    {
        delete made;
        root.clearDspObject();
        return nullptr;
    }
    master.setRoot(dsp);
    try
    {
        AttachToMaster(*dsp, root, &master);
        dsp->patchManagerContainer = dsp;

        // The host ports sit inside the root and meet its boundary plugs,
        // which the container later takes out of the signal path.
        auto* in = new ug_vst_in();
        auto* out = new ug_vst_out();
        for (ug_base* port : {static_cast<ug_base*>(in), static_cast<ug_base*>(out)})
        {
            dsp->AddModule(port);
            port->CreateFixedPlugs();
            port->master = &master;
            master.AllocateHandle(port);
        }
        for (CPlug4* p : root.getPlugs())
        {
            UPlug* u = root.getDspLink(p);
            if (!u)
                continue;
            if (u->direction == DR_IN)
            {
                if (u->datatype == DT_MIDI)
                    ug_base::Connect(in->plugs[0], u);
                else if (u->datatype == DT_FSAMPLE)
                    ug_base::Connect(in->AddAudioPlug(), u);
            }
            else
            {
                if (u->datatype == DT_MIDI)
                    ug_base::Connect(u, out->plugs[0]);
                else if (u->datatype == DT_FSAMPLE)
                    ug_base::Connect(u, out->AddAudioPlug());
            }
        }
        for (ug_base* port : {static_cast<ug_base*>(in), static_cast<ug_base*>(out)})
        {
            port->CreateAudioBuffers();
            port->CreateAllPlugStorage();
        }

        GenerateChildren(root, *dsp, dsp, root);
        SetPinDefaults(root);
        dsp->FinishBuild();
    }
    catch (...)
    {
        master.setRoot(nullptr);
        root.clearDspObject();
        delete dsp;
        throw;
    }
    return dsp;
}

// --- the CUG hooks ---

UPlug* CUG::getDspLink(const CPlug4* plug) const
{
    const int32_t k = getPlugIndex(plug);
    return k >= 0 && k < (int32_t)dspLinks_.size() ? dspLinks_[(size_t)k] : nullptr;
}

void CUG::setDspLink(const CPlug4* plug, UPlug* link)
{
    const int32_t k = getPlugIndex(plug);
    if (k < 0)
        return;
    if ((int32_t)dspLinks_.size() < (int32_t)plugs_.size())
        dspLinks_.resize(plugs_.size(), nullptr);
    dspLinks_[(size_t)k] = link;
}

ug_base* CUG::CreateDspObject()
{
    clearDspObject();
    if (isKeptOutOfDsp(*this))
        return nullptr;
    Module_Info* description = getDescription();
    ug_base* dsp = description->CreateDspInstance();
    if (!dsp)
        return nullptr;
    dsp->moduleInfo = description;
    try
    {
        SetupFromDocument(*dsp, *this);
    }
    catch (...)
    {
        // Not in any container yet: nobody else would delete it.
        clearDspObject();
        delete dsp;
        throw;
    }
    setDspObject(dsp);
    return dsp;
}

ug_base* CUG::AddToDspContainer(ug_container* target, ug_container* owner)
{
    if (!target)
        return nullptr;
    ug_base* dsp = CreateDspObject();
    if (!dsp)
        return nullptr;
    target->AddModule(dsp);
    AttachToMaster(*dsp, *this, target->master);
    dsp->patchManagerContainer = owner;
    if (getTypeFlags() & kTypeIoModule)
    {
        // Each boundary plug and its partner on the container are tied; the
        // container collapses the pair when the graph is finished.
        for (CPlug4* p : plugs_)
        {
            auto* io = dynamic_cast<CPlugIO4*>(p);
            if (!io || io->isGuiPlug() || !io->getPair())
                continue;
            CPlugIO4* peer = io->getPair();
            UPlug* a = getDspLink(io);
            UPlug* b = peer->getOwner() ? peer->getOwner()->getDspLink(peer) : nullptr;
            if (a && b)
            {
                a->tiedPlug = b;
                b->tiedPlug = a;
            }
        }
    }
    ConnectPatchParameters(*this, *target);
    return dsp;
}

} // namespace qx
