/*
 * Owns the patch parameters of a container along with the current program, the program names and
 * the MIDI channel, and connects them to the project loader, the GUI clients, the plug-in and the
 * DSP side. A program change runs from SetProgram to the DSP, then to the parameters and the
 * plug-in; a changed value runs from its parameter through OnParameterChanged to the clients and
 * the plug-in. Serialize only rebuilds the parameters, so RegisterParameters has to follow before
 * the document can find them by handle. AttachToDsp later hands the whole state to a newly made
 * DSP manager.
 */
#include "qx_vst/document/programs/patch_manager.h"

#include <algorithm>
#include <string>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/gui/dialog_hooks.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/parameters/gui_patch_automator.h"
#include "qx_vst/document/programs/host_bound_parameters.h"
#include "qx_vst/document/parameters/patchmem_mappers.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_info.h"

namespace qx {

const ArchiveClass CPatchManager::kArchiveClass("CPatchManager", 1, &CPatchManager::CreateObject);

namespace {

CPatchManager* makeDefault(CContainer* container) { return new CPatchManager(container); }
// Shared by all containers and never null, because setFactory puts the default back when it is
// given null. Create can therefore call it unchecked.
CPatchManager::Factory factory = &makeDefault;

constexpr int32_t kHostControlVoiceAllocationMode = 14;

[[noreturn]] void BadRecord(ArchiveException::Cause cause, const std::string& what)
{
    throw ArchiveException(cause, "project: patch manager: " + what);
}

// The parameter a host control is kept in, before owner, handle and stores.
std::unique_ptr<PatchParameter_base> MakeHostControlParameter(int32_t id, CUG* owner)
{
    // These five are views of the manager's own state and need no description record.
    if (id >= HC_PATCH_COMMANDS && id <= HC_PROGRAM_NAME)
        return CreateHostBoundParameter(id, owner, HostControlName(id));

    ParameterDescription d;
    d.name = HostControlName(id);
    d.automation = HostControlAutomation(id);
    // The usual range is 0 to 10, and the cases change only the end that differs: id 17 sets just
    // the upper end and gets 0 to 1.
    float lo = 0.0f, hi = 10.0f;
    int32_t ilo = 0, ihi = 10;
    switch (id)
    {
    case 5:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
        d.datatype = DT_FLOAT;
        d.flags = ParameterDescription::kPolyphonic;
        break;
    case 6:
        d.datatype = DT_FLOAT;
        d.flags = ParameterDescription::kPolyphonic | ParameterDescription::kPolyphonicGate;
        break;
    case 11:
        d.datatype = DT_INT;
        d.flags = ParameterDescription::kPolyphonic;
        ihi = 127;
        break;
    case 15:
        d.datatype = DT_FLOAT;
        lo = -1.0f;
        hi = 1.0f;
        break;
    case 16:
    case 18:
    case 19: d.datatype = DT_FLOAT; break;
    case 17:
        d.datatype = DT_FLOAT;
        hi = 1.0f;
        break;
    case 20: d.datatype = DT_BOOL; break;
    case 14:
    case 21:
    case 22:
    case 23:
    case 24:
        // Container settings: made as from a description record, but the
        // record's ignore-program-change bit is not theirs.
        d.flags = 0x1020002;
        // Overrides the automation taken from the table above, which is not used for container
        // settings.
        d.automation = -1;
        // Of the five settings, 23 and 24 are choices from a list and the others plain integers.
        d.datatype = id >= 23 ? DT_ENUM : DT_INT;
        if (id == 14)
        {
            ilo = 1;
            ihi = 128;
            d.defaultText = L"768";
        }
        else if (id == 21)
        {
            ilo = 1;
            ihi = 128;
            d.defaultText = L"6";
        }
        else if (id == 22)
        {
            ihi = 128;
            d.defaultText = L"3";
        }
        else if (id == 23)
        {
            d.metadata = L"Off=0,2x=2,3x=3,4x=4,8x=8,16x=16,32x=32";
            d.defaultText = L"2";
        }
        else
        {
            // Changes only the parameter's own name; hostControlName still gets the table's text
            // in getHostControlParameter.
            d.name = L"Oversampling Filter Poles";
            d.metadata = L"3=3,5=5,7=7,9=9";
            d.defaultText = L"5";
        }
        break;
    // Covers id 13, which has no parameter; getHostControlParameter refuses it as well.
    default: return nullptr;
    }
    std::unique_ptr<PatchParameter_base> p = CreatePatchParameter(owner, d);
    if (!p)
        return nullptr;
    p->ignoreProgramChange = 0;
    // The limits can only be set once the object exists, as the description has no fields for them
    // here. Enum settings get their choices from d.metadata instead.
    if (auto* f = dynamic_cast<PatchParameter_float*>(p.get()))
    {
        f->metadata().minimum = lo;
        f->metadata().maximum = hi;
    }
    else if (auto* i = dynamic_cast<PatchParameter_int*>(p.get()))
    {
        i->metadata().minimum = ilo;
        i->metadata().maximum = ihi;
    }
    return p;
}

} // namespace

// Returns the factory in use before, so that a caller can put it back; null selects the default.
CPatchManager::Factory CPatchManager::setFactory(Factory f)
{
    Factory previous = factory;
    factory = f ? f : &makeDefault;
    return previous;
}

CPatchManager* CPatchManager::Create(CContainer* container) { return factory(container); }

CPatchManager::CPatchManager(CContainer* container) : container_(container) {}

CPatchManager::~CPatchManager()
{
    // The mappers go first, while the parameters they show are still here.
    plugAutomator_.reset();
    CQuillexDocBase* doc = getDocument();
    for (auto& p : parameters_)
    {
        // Unregistering comes before the reset, or the registry would be left holding a pointer to
        // a deleted parameter.
        if (doc)
            doc->getRegistry().Unregister(p.get());
        p.reset();
    }
    parameters_.clear();
}

void CPatchManager::DiscardLinks()
{
    // The parameters stay ours; what they point to is the loader's to delete.
    plugAutomator_.reset();
    for (auto& p : parameters_)
    {
        p->setOwner(nullptr);
        p->setPlug(nullptr);
    }
    // Without a container getDocument answers null, so the destructor will not reach for a
    // registry that may be gone by then.
    container_ = nullptr;
    clients_.clear();
    plugin_ = nullptr;
}

void CPatchManager::EditAutomation(PatchParameter_base& parameter)
{
    const DialogHooks& hooks = GetDialogHooks();
    // Does nothing when no dialog has been hooked in.
    if (hooks.assignController)
        hooks.assignController(getDocument(), this, parameter.ui_msg_target::getHandle());
}

CQuillexDocBase* CPatchManager::getDocument() const
{
    return container_ ? container_->getDocument() : nullptr;
}

IPatchManagerPlugin* CPatchManager::getPlugin() const
{
    if (plugin_)
        return plugin_;
    // A manager in a nested container has no plug-in of its own and asks the manager around it,
    // and so on outwards. The comparison with this ends the recursion if the parent answers with
    // this same manager.
    CDocOb* parent = container_ ? container_->getParent() : nullptr;
    CPatchManager* outer = parent ? parent->getPatchManager() : nullptr;
    return outer && outer != this ? outer->getPlugin() : nullptr;
}

void CPatchManager::UpdateDisplay() const
{
    if (IPatchManagerPlugin* plugin = getPlugin())
        plugin->UpdateDisplay();
}

// --- archive record ------------------------------------------------------------------

void CPatchManager::Serialize(Archive& ar)
{
    RequireLoadingArchive(ar, "patch manager");
    const int32_t v = ar.getDocumentVersion();
    ar >> program_;
    // Every parameter keeps 128 programs; another current program would
    // point past all of them.
    if (program_ < 0 || program_ >= kProgramCount)
        BadRecord(ArchiveException::Cause::BadData, "current program out of range");
    if (v >= 111000)
        ar >> midiChannel_;
    // The dropped fields must still be read, or everything behind them would be misread. Version
    // 111000 has one byte here, 111001 to 120239 an int32, and from 120210 two more follow it:
    // version 120215 drops three values, 12 bytes.
    if (v == 111000)
    {
        uint8_t dropped = 0;
        ar >> dropped;
    }
    if (v >= 111001 && v < 120240)
    {
        int32_t dropped = 0;
        ar >> dropped;
    }
    if (v >= 120210 && v < 120240)
    {
        int32_t dropped[2] = {};
        ar >> dropped[0] >> dropped[1];
    }
    // A program and at least a one-byte text each.
    const uint32_t names = ar.ReadInt32Count(5, "project: patch manager: negative name count");
    for (uint32_t i = 0; i < names; ++i)
    {
        int32_t program = 0;
        ar >> program;
        std::wstring name = ar.ReadString();
        names_.emplace(program, std::move(name)); // a second name is ignored
    }
    // Earlier documents have no parameter list at this place.
    if (v < 95311)
        return;
    // Up to 95320 a count comes before the records. From 95321 the list has none and ends at a
    // negative id, so there the loop stops only at the break.
    int32_t count = -1;
    if (v <= 95320)
        ar >> count;
    for (int32_t i = 0; v >= 95321 || i < count; ++i)
    {
        int32_t id = -1;
        ar >> id;
        if (id < 0)
            break;
        // A record's length is not stored: one of an unknown kind cannot be
        // read past, so the project cannot load.
        std::unique_ptr<PatchParameter_base> p = PatchParameterRegistry::Create(id);
        if (!p)
            BadRecord(ArchiveException::Cause::BadClass,
                      "a patch parameter of unknown kind (persistence id " + std::to_string(id) + ")");
        // The parameter has no host until its record is read, so nothing that happens during
        // reading reaches clients or the DSP through this manager.
        p->Serialize(ar, v);
        p->setHost(this);
        Insert(std::move(p));
    }
}

// --- programs ------------------------------------------------------------------------

int32_t CPatchManager::getHostProgramCount() const
{
    IPatchManagerPlugin* plugin = getPlugin();
    // A plug-in may claim more programs than the parameters keep, hence the cap. Without a plug-in
    // all of them are available.
    return plugin ? std::min(plugin->getProgramCount(), kProgramCount) : kProgramCount;
}

void CPatchManager::SetProgram(int32_t program)
{
    if (program < 0 || program >= getHostProgramCount())
        return;
    // Set before anyone is told, because those who are told ask for it: the program name
    // parameter, for one, reads the name of program -1, which resolves to this field.
    program_ = program;
    if (container_)
    {
        container_->SendIntToDsp(FourCC("setp"), program);
        container_->OnProgramNamesChanged();
    }
    // By index, so that the loop still holds if a notification makes the vector grow.
    for (size_t i = 0; i < parameters_.size(); ++i)
        parameters_[i]->OnProgramChanged();
    // Only the manager the plug-in belongs to sets its program: a program
    // change inside a sub-container is not the plug-in's.
    if (plugin_)
        plugin_->setCurrentProgram(program);
    UpdateDisplay();
}

std::wstring CPatchManager::DefaultProgramName(int32_t program)
{
    std::wstring number = IntToString(program + 1);
    // Pads with spaces to three characters so that the names line up: program 6 gives "Patch ",
    // two spaces and 7, program 127 gives "Patch 128".
    if (number.size() < 3)
        number.insert(0, 3 - number.size(), L' ');
    return L"Patch " + number;
}

std::wstring CPatchManager::getProgramName(int32_t program) const
{
    if (program == -1)
        program = program_;
    // Programs without a name of their own have no entry; their default name is made on each
    // request.
    auto it = names_.find(program);
    return it == names_.end() ? DefaultProgramName(program) : it->second;
}

bool CPatchManager::setProgramName(const std::wstring& text, int32_t program)
{
    if (program == -1)
        program = program_;
    // "=" and "," separate entries in the lists that names are put into, so they are dropped:
    // "A=1,B" is kept as "A1B".
    std::wstring name;
    for (wchar_t c : text)
        if (c != L'=' && c != L',')
            name += c;
    auto it = names_.find(program);
    // Compares the cleaned name, and returns false without telling anyone if it is already stored.
    // A first name is stored even when it equals the default text.
    if (it != names_.end() && it->second == name)
        return false;
    names_[program] = name;
    // The list shows every program and so changes with any name, while the name parameter and the
    // display below only follow the current program. The owner can be null because it matters for
    // container settings alone.
    if (PatchParameter_base* list = findHostControlParameter(HC_PROGRAM_NAMES_LIST, nullptr))
        list->NotifyValueChanged(PF_VALUE, 0);
    if (program == program_)
    {
        if (PatchParameter_base* current = findHostControlParameter(HC_PROGRAM_NAME, nullptr))
            current->NotifyValueChanged(PF_VALUE, 0);
        UpdateDisplay();
    }
    return true;
}

void CPatchManager::CopyCurrentProgram(int32_t first, int32_t last)
{
    // Each parameter copies its own values over the range first to last; the host-bound ones keep
    // none and do nothing.
    for (size_t i = 0; i < parameters_.size(); ++i)
        parameters_[i]->OnSetValue(false, first, last);
}

void CPatchManager::WriteChunk(Archive& ar, bool preset) { WriteHostChunk(ar, *this, preset); }

void CPatchManager::ReadChunk(Archive& ar, bool preset)
{
    const HostChunkResult r = ReadHostChunk(ar, *this, preset);
    // Only a block with missing parameters brings a message. It is shown before the throw, so the
    // user sees the reason even if the caller swallows the exception.
    if (!r.message.empty())
        MessageService::Show(r.message);
    if (!r.applied())
        throw ArchiveException(ArchiveException::Cause::BadData, "host chunk not applied");
}

void CPatchManager::OnChunkApplied() { UpdateDisplay(); }

void CPatchManager::setMidiChannel(int32_t channel)
{
    // Kept even without a container, since AttachToDsp passes it on when the DSP side is built.
    midiChannel_ = channel;
    if (container_)
        container_->SendIntToDsp(FourCC("setc"), channel);
}

// --- parameters ----------------------------------------------------------------------

namespace {

// A parameter the project does not store is made again at every load. Its
// handle comes from its module's stored handle and its id, so a host chunk
// taken from one instance finds it in the next one; a random handle would
// differ between instances and the chunk's values would be dropped.
int32_t DerivedParameterHandle(const CUG* owner, int32_t id, SnowflakeRegistry& registry)
{
    // Without an owner that has a handle there is nothing stable to derive from, so the registry
    // hands out a new one.
    if (!owner || owner->getHandle() < 0)
        return registry.NewHandle();
    // The casts to uint32_t prevent sign extension, and unsigned products wrap in a defined way,
    // so the result is the same on every platform. The constants must stay as they are: other
    // values would give other handles, and chunks the host has already stored would no longer find
    // their parameters.
    uint64_t h = (uint64_t)(uint32_t)owner->getHandle() * 0x9E3779B97F4A7C15ull;
    h ^= ((uint64_t)(uint32_t)id + 0x5851F42D4C957F2Dull) * 0xC2B2AE3D27D4EB4Full;
    // Mixes the high bits into the low ones, as only the lowest 31 are kept.
    h ^= h >> 29;
    // The mask rules out negative numbers, which RegisterParameters takes for no handle at all,
    // and the next step turns 0 into 1.
    const int32_t handle = (int32_t)(h & 0x7fffffffu);
    return handle > 0 ? handle : 1;
}

} // namespace

PatchParameter_base* CPatchManager::Insert(std::unique_ptr<PatchParameter_base> p)
{
    // Behind the owner's last parameter, or at the end for a new owner.
    auto at = parameters_.end();
    // Keeps the parameters of one owner together: with owners A, A, B a new one of A goes in at
    // index 2, before B. This is the order in which the iterator and the host chunk see them. The
    // returned pointer stays good when the vector moves, because the vector holds only owning
    // pointers.
    for (auto it = parameters_.begin(); it != parameters_.end(); ++it)
        if ((*it)->getOwner() == p->getOwner())
            at = it + 1;
    return (parameters_.insert(at, std::move(p)))->get();
}

PatchParameter_base* CPatchManager::AddParameter(std::unique_ptr<PatchParameter_base> p)
{
    if (!p)
        return nullptr;
    p->setHost(this);
    // Settles a handle clash before the parameter joins the list, so nobody finds it here under
    // the clashing handle.
    if (CQuillexDocBase* doc = getDocument())
        if (doc->getRegistry().isHandleClash(p.get()))
            doc->getRegistry().RegisterNew(p.get());
    return Insert(std::move(p));
}

PatchParameter_base* CPatchManager::CreateParameter(CUG* owner, const ModuleParameterInfo& info)
{
    const int32_t flags = (int32_t)info.flags;
    // A parameter loaded with the project is used again and keeps its automation, flags and
    // values. Only polyphony, the compatibility flag and the metadata are refreshed from the
    // module's description, on every call.
    PatchParameter_base* p = getParameter(owner, info.id);
    std::unique_ptr<PatchParameter_base> made;
    if (!p)
    {
        ParameterDescription d;
        d.id = info.id;
        d.flags = flags;
        d.automation = info.automation;
        d.name = info.name;
        d.defaultText = info.defaultText;
        d.datatype = info.datatype;
        made = CreatePatchParameter(owner, d);
        if (!made)
            return nullptr;
        made->setOwner(owner);
        made->privateFlag = (flags & ParameterDescription::kPrivate) ? 1 : 0;
        p = made.get();
    }
    p->isPolyphonic = (flags & ParameterDescription::kPolyphonic) ? 1 : 0;
    p->isPolyphonicGate = (flags & ParameterDescription::kPolyphonicGate) ? 1 : 0;
    Module_Info* description = owner ? owner->getDescription() : nullptr;
    p->sdk2BackwardCompatibility = description && description->getSdkVersion() == 1 ? 1 : 0;
    if (!info.metadata.empty())
    {
        // A list of choices for an enum, a file extension for a text; other kinds ignore the
        // metadata.
        if (auto* e = dynamic_cast<PatchParameter_enum*>(p))
            e->metadata().setText(info.metadata);
        else if (auto* t = dynamic_cast<PatchParameter_text*>(p))
            t->metadata().setExtension(info.metadata);
    }
    // From here on only a newly made parameter is set up; going on with a loaded one would replace
    // its handle and values.
    if (!made)
        return p;
    made->automation = info.automation;
    made->ignoreProgramChange = (flags & ParameterDescription::kIgnoreProgramChange) ? 1 : 0;
    if (CQuillexDocBase* doc = getDocument())
    {
        // The handle has to be set before Register, which enters the parameter under it.
        made->setHandle(DerivedParameterHandle(owner, info.id, doc->getRegistry()));
        doc->getRegistry().Register(made.get()); // a clash takes a new one
    }
    // The move empties made, so p is taken again from the return value.
    p = AddParameter(std::move(made));
    p->CreateStores(true);
    return p;
}

void CPatchManager::MapPatchMemoryPlug(CPlug4* plug)
{
    CUG* owner = plug ? plug->getOwner() : nullptr;
    Module_Info* description = owner ? owner->getDescription() : nullptr;
    // Built-in GUI modules bind their plugs to their parameters themselves.
    if (!description || description->getSdkVersion() != 1)
        return;
    // A plug without a parameter id gives no parameter here and stays unmapped.
    PatchParameter_base* parameter = getParameter(owner, plug->getParameterId());
    if (!parameter)
        return;
    patchmem_mapper_base* mapper = CreatePatchMemMapper(plug->getDatatype());
    if (!mapper)
        return;
    // Made on first use, so a manager without such plugs never has one.
    if (!plugAutomator_)
        plugAutomator_ = std::make_unique<GuiPatchAutomator>(this);
    // Nobody keeps the mapper: it goes when its value pin loses the automator.
    mapper->Bind(static_cast<generic_feature*>(plug->getVariable()), *plugAutomator_, parameter->getHandle(),
                 plug->getDescription()->getParameterField(plug));
}

PatchParameter_base* CPatchManager::getParameter(const CUG* owner, int32_t parameterId) const
{
    // A negative id finds nothing, even if a parameter carries that same number.
    if (parameterId < 0)
        return nullptr;
    for (const auto& p : parameters_)
        if (p->getOwner() == owner && p->parameterId == parameterId)
            return p.get();
    return nullptr;
}

PatchParameter_base* CPatchManager::findHostControlParameter(int32_t id, const CUG* owner) const
{
    // Container settings exist once for each container and are looked up by the owner given. All
    // other host controls belong to this manager's container, whatever owner is passed.
    const CUG* wanted = HostControlIsContainerSetting(id) ? owner : container_;
    for (const auto& p : parameters_)
        if (p->hostControl == id && p->getOwner() == wanted)
            return p.get();
    return nullptr;
}

PatchParameter_base* CPatchManager::getHostControlParameter(int32_t id, bool create, CUG* owner)
{
    if (PatchParameter_base* p = findHostControlParameter(id, owner))
        return p;
    if (!create || id < 0 || id >= kHostControlCount || id == 13)
        return nullptr;
    const bool setting = HostControlIsContainerSetting(id);
    CUG* wanted = setting ? owner : container_;
    std::unique_ptr<PatchParameter_base> p = MakeHostControlParameter(id, wanted);
    if (!p)
        return nullptr;
    p->setOwner(wanted);
    p->hostControlName = HostControlName(id);
    // Container settings travel in the host chunk with their values, while other host controls are
    // left out of it.
    p->storedInPatches = setting ? 1 : 0;
    p->hostControl = id;
    p->privateFlag = 1;
    p->setHost(this);
    // The host-bound ids 0 to 4 keep no values of their own and so get no stores.
    if (id > HC_PROGRAM_NAME)
        p->CreateStores(true);
    if (CQuillexDocBase* doc = getDocument())
        doc->getRegistry().RegisterNew(p.get());
    return AddParameter(std::move(p));
}

void CPatchManager::RemoveParameters(const CUG* owner, int32_t parameterId)
{
    CQuillexDocBase* doc = getDocument();
    for (auto it = parameters_.begin(); it != parameters_.end();)
    {
        PatchParameter_base* p = it->get();
        // An id of -1 removes all parameters of the owner.
        if (p->getOwner() == owner && (parameterId == -1 || p->parameterId == parameterId))
        {
            if (doc)
                doc->getRegistry().Unregister(p);
            // The erase deletes the parameter, so it must be unregistered first; going on from the
            // returned iterator avoids using one that is no longer valid.
            it = parameters_.erase(it);
        }
        else
            ++it;
    }
}

void CPatchManager::RegisterParameters(CQuillexDocBase* doc)
{
    if (!doc)
        return;
    for (auto& p : parameters_)
    {
        // A negative handle means that the record brought none. Any other is kept, so that chunks
        // and links which name it still find the parameter.
        if (p->getHandle() < 0)
            doc->getRegistry().RegisterNew(p.get());
        else
            doc->getRegistry().Register(p.get());
    }
}

void CPatchManager::collectHostParameters(std::vector<PatchParameter_base*>& list) const
{
    // Host controls are made with the private flag set and so do not show up in the host's list.
    for (const auto& p : parameters_)
        if (!p->isPrivate())
            list.push_back(p.get());
}

PatchParameter_base* CPatchManager::findByLegacyNumber(int32_t number, uint8_t flag) const
{
    // The number alone may fit two parameters; the flag has to match as well.
    for (const auto& p : parameters_)
        if (p->legacyHandle == number && p->legacyChunkFlag == flag)
            return p.get();
    return nullptr;
}

PatchParameter_base* CPatchManager::findParameter(int32_t handle) const
{
    for (const auto& p : parameters_)
        if (p->getHandle() == handle)
            return p.get();
    return nullptr;
}

std::vector<PatchParameter_base*> CPatchManager::getParameters() const
{
    // A snapshot of plain pointers: later changes to the list do not show in it, and a pointer
    // lasts only as long as its parameter.
    std::vector<PatchParameter_base*> out;
    out.reserve(parameters_.size());
    for (const auto& p : parameters_)
        out.push_back(p.get());
    return out;
}

void CPatchManager::OnParameterChanged(PatchParameter_base& parameter, int32_t field, int32_t voice,
                                       const void* data, int32_t size)
{
    const int32_t handle = parameter.getHandle();
    // By index: a client may unregister itself while it is told.
    for (size_t i = 0; i < clients_.size(); ++i)
        clients_[i]->OnParameterChanged(handle, field, voice, data, size);
    // Runs after a change of any field, not just the value, and sends the normalized value each
    // time. Host-bound parameters report 0 here.
    if (IPatchManagerPlugin* plugin = getPlugin())
        plugin->AutomateParameter(parameter.hostAutomationIndex, parameter.getNormalized(-1, 0));
}

void CPatchManager::AttachToDsp(ug_container* dsp)
{
    if (!dsp)
        return;
    // Handed to the DSP container; nothing on this side keeps or deletes it.
    auto* manager = new DspPatchManager(dsp);
    dsp->setPatchManager(manager);
    manager->setCurrentProgram(program_);
    manager->setMidiChannel(midiChannel_);
    // The nearest container that has this setting decides, beginning with our own and going
    // outwards; the default applies if none has it.
    manager->setVoiceAllocationMode(container_ ? getContainerSettingOutward(*container_,
                                                                            kHostControlVoiceAllocationMode,
                                                                            kDefaultVoiceAllocationMode)
                                               : kDefaultVoiceAllocationMode);
    // The field count doubles as the id of the twin's kind. Host-bound parameters have no twin,
    // and kinds for which none can be made are passed over.
    for (const auto& p : parameters_)
        if (p->hasDspTwin())
            if (dsp_patch_parameter_base* twin = manager->CreateParameterById(p->getFieldCount()))
                p->ConfigureDspTwin(*twin);
}

// --- parameter host ------------------------------------------------------------------

bool CPatchManager::SendToDsp(int32_t handle, int32_t id, const void* payload, int32_t size)
{
    CQuillexDocBase* doc = getDocument();
    return doc && doc->SendToDsp(handle, id, payload, size);
}

bool CPatchManager::isProgramChangeIgnored(const CUG* owner) const
{
    // Begins at the owner's parent, so a container's own flag does not count for its own
    // parameters, only for those of the modules inside it.
    for (CDocOb* p = owner ? owner->getParent() : nullptr; p; p = p->getParent())
        if (auto* c = dynamic_cast<CContainer*>(p); c && c->ignoresProgramChange())
            return true;
    return false;
}

void CPatchManager::RunPatchCommand(int32_t command)
{
    if (container_)
        container_->OnPatchCommand(command);
}

// --- IGuiHost ------------------------------------------------------------------------

int32_t CPatchManager::RegisterGui(IPluginGui* client)
{
    // A client that registers twice is told twice, and each UnRegisterGui takes away one entry.
    if (client)
        clients_.push_back(client);
    return 0;
}

int32_t CPatchManager::UnRegisterGui(IPluginGui* client)
{
    // A client that was never registered is ignored.
    auto it = std::find(clients_.begin(), clients_.end(), client);
    if (it != clients_.end())
        clients_.erase(it);
    return 0;
}

int32_t CPatchManager::getHostParameter(int32_t handle, IGuiHostParameter*& out)
{
    // The return value is 0 whether or not a parameter is found, so callers have to test out for
    // null.
    out = nullptr;
    PatchParameter_base* p = nullptr;
    // Any patch manager's parameter of the document; without one, ours.
    if (CQuillexDocBase* doc = getDocument())
        p = dynamic_cast<PatchParameter_base*>(doc->getRegistry().findObject(handle));
    else
        p = findParameter(handle);
    if (p)
        out = p;
    return 0;
}

int32_t CPatchManager::getParameterIterator(int32_t handle, IGuiHostParameterIterator*& out)
{
    // The caller owns the iterator and gives it back through Release.
    out = new PmParameterIterator(handle, this);
    return 0;
}

// --- PmParameterIterator -----------------------------------------------------------

void PmParameterIterator::SkipToMatch()
{
    const auto& list = manager_->parameters_;
    // A parameter matches if its owner or anything around that owner has the handle, so a
    // container's handle covers everything nested in it. A position that already matches stays
    // put, and without a further match it ends at the list's size, which IsDone reports.
    for (; position_ < list.size(); ++position_)
        for (const CDocOb* x = list[position_]->getOwner(); x; x = x->getParent())
            if (x->getHandle() == handle_)
                return;
}

int32_t PmParameterIterator::First()
{
    position_ = 0;
    SkipToMatch();
    return 0;
}

int32_t PmParameterIterator::Next()
{
    // The check keeps the position from running past the end when Next is called on a finished
    // iterator. The position is an index, so adding or removing parameters during a walk can shift
    // what it points to.
    if (position_ < manager_->parameters_.size())
        ++position_;
    SkipToMatch();
    return 0;
}

int32_t PmParameterIterator::IsDone(bool& done)
{
    done = position_ >= manager_->parameters_.size();
    return 0;
}

int32_t PmParameterIterator::getCurrent(IGuiHostParameter*& parameter)
{
    const auto& list = manager_->parameters_;
    // Null once the walk is over, so reading past the end is harmless.
    parameter = position_ < list.size() ? list[position_].get() : nullptr;
    return 0;
}

int32_t PmParameterIterator::Release()
{
    // The iterator is gone after this call and must not be used again.
    delete this;
    return 0;
}

// --- container settings ------------------------------------------------------------

bool getOwnContainerSetting(const CContainer& c, int32_t hostControl, int32_t& value)
{
    CPatchManager* pm = c.getPatchManager();
    // Only looks and never creates the parameter. When the container has no such setting, value is
    // left as it was and false is returned.
    PatchParameter_base* p = pm ? pm->findHostControlParameter(hostControl, &c) : nullptr;
    if (!p)
        return false;
    value = p->getValueAsInt(PF_VALUE, 0, -1);
    return true;
}

int32_t getContainerSettingOutward(const CContainer& c, int32_t hostControl, int32_t fallback)
{
    // The innermost container with the setting wins: if the inner one has none and the one around
    // it says 6, the answer is 6. Objects on the way that are not containers are passed over.
    for (const CDocOb* x = &c; x; x = x->getParent())
        if (auto* k = dynamic_cast<const CContainer*>(x))
        {
            int32_t v = 0;
            if (getOwnContainerSetting(*k, hostControl, v))
                return v;
        }
    return fallback;
}

} // namespace qx
