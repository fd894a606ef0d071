/*
 * Fills, owns and frees the description of one module type. The data comes from a static record, a
 * unit generator instance, a GUI registration or an archive, and the pins pass through adoptPin,
 * which enters them in a process-wide set so that no two descriptions own the same one. Instance
 * pins are read late: SetInstanceDescription only marks them pending, and the DSP pin and
 * parameter getters fetch them through ensureInstancePins. When an archive read fails,
 * adoptUnheldPins collects what is left before the exception goes on. InitialiseStatics must run
 * before the registry is made.
 */
#include "qx_vst/registry/module_info.h"

#include <unordered_set>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/resource_strings.h"

namespace qx {

namespace {
// Document versions after which the record carries more fields.
constexpr int32_t kVersionWithTexts = 117999;
// The comparison is strictly greater: a document of version 119069 has no help text, one of 119070
// has.
constexpr int32_t kVersionWithHelpText = 119069;
constexpr int32_t kVersionWithParameterNames = 119081;

// The pin bits a parameter record shares.
constexpr uint32_t kParameterFlagsFromPin =
    IO_IGNORE_PATCH_CHANGE | IO_FLAG_0x20000 | IO_HOST_CONTROL | IO_POLYPHONIC | IO_POLYPHONIC_GATE;

// Every pin description some Module_Info owns. An archive may hand the same
// object out twice (by reference); two owners would free it twice.
std::unordered_set<const InterfaceObject*>& ownedPins()
{
    // Made before the registry (see InitialiseStatics), so destroyed after it
    // has freed its descriptions; nothing is left behind when the library unloads.
    static std::unordered_set<const InterfaceObject*> set;
    return set;
}

// The address must leave the set before the memory is released. A stale entry would make adoptPin
// refuse a later pin that happens to be allocated at the same place.
void freePin(InterfaceObject* pin)
{
    ownedPins().erase(pin);
    delete pin;
}

} // namespace

// The call alone constructs the function's static set. Statics are destroyed in reverse order of
// construction, hence the need to come before the registry.
void Module_Info::InitialiseStatics() { ownedPins(); }

namespace {

// Checks a stored count before any loop trusts it. The product is taken in 64 bits, because
// 2147483647 entries of 12 bytes come to 25769803764, which 32 bits can't hold.
void checkCount(const Archive& ar, int32_t count, uint32_t minBytesEach, const char* what)
{
    if (count < 0)
        throw ArchiveException(ArchiveException::Cause::EndOfFile,
                               std::string("module description: negative ") + what + " count");
    ar.RequireBytes((uint64_t)count * minBytesEach);
}
} // namespace

// The address counts as well as the result: SetGuiDescription replaces this factory with
// createCug2DocObject but leaves any other non-null one alone.
CDocOb* createDefaultDocObject(Module_Info*) { return nullptr; }
namespace {
// Constant-initialised, so a maker installed by another file's static initialiser isn't
// overwritten later.
DocFactory cug2Maker = nullptr;
}
// The document layer above makes the CUG2 itself.
void setCug2Maker(DocFactory maker) { cug2Maker = maker; }
// The maker is looked up at each call, so descriptions that stored this function before
// setCug2Maker ran work afterwards.
CDocOb* createCug2DocObject(Module_Info* description) { return cug2Maker ? cug2Maker(description) : nullptr; }

const ArchiveClass Module_Info::kArchiveClass("Module_Info", 1, &Module_Info::CreateObject);

ArchiveObject* Module_Info::CreateObject() { return new Module_Info(); }

Module_Info::Module_Info() = default;

Module_Info::Module_Info(const std::wstring& id) : id_(id), registered_(true) {}

Module_Info::Module_Info(const std::wstring& id, int32_t nameId, int32_t categoryId, DocFactory docFactory,
                         DspFactory dspFactory, uint32_t flags)
    : createDocObject_(docFactory), id_(id), registered_(true)
{
    // createDocObject_ is already set by the initialiser list, and this call replaces it only when
    // it is null.
    SetInstanceDescription(nameId, categoryId, dspFactory, flags);
}

// Also usable on a description that already exists: flags are added to those present and an
// existing document factory stays, while the ids and the DSP factory are replaced.
void Module_Info::SetInstanceDescription(int32_t nameId, int32_t categoryId, DspFactory dspFactory,
                                         uint32_t flags)
{
    if (!createDocObject_)
        createDocObject_ = &createDefaultDocObject;
    createDsp_ = dspFactory;
    nameId_ = nameId;
    categoryId_ = categoryId;
    flags_ |= flags | MI_FROM_INSTANCE;
    registered_ = true;
    // The pins are read from an instance on first use, not here: built-in
    // descriptions are made by static initialisers, when the factory's own
    // registration (and whatever statics the module uses) may not exist yet.
    instancePinsPending_ = createDsp_ != nullptr;
    dspPartPresent_ = true;
}

// Ids, texts and the document factory are not looked at. A description made from an id and given
// installDocFactory answers true; after SetDescription it answers false, since the DSP part is
// then present.
bool Module_Info::holdsOnlyDocFactory() const
{
    return !dspPartPresent_ && !guiPartPresent_ && !createDsp_ && !createGui_ && flags_ == 0 &&
           dspPins_.empty() && guiPins_.empty() && parameters_.empty() && extraPins_.empty();
}

Module_Info::~Module_Info() { ClearDescription(); }

// Frees pins and parameters only; ids, texts, flags, factories and the part markers stay. Pointers
// obtained earlier from the getters dangle afterwards. Instance pins that were already read are
// not read again, because the pending mark isn't set anew.
void Module_Info::ClearDescription()
{
    for (auto& [id, pin] : dspPins_)
        freePin(pin);
    for (auto& [id, pin] : guiPins_)
        freePin(pin);
    for (InterfaceObject* pin : extraPins_)
        freePin(pin);
    for (auto& [id, p] : parameters_)
        delete p;
    // The containers must be emptied because the destructor calls this again and would otherwise
    // free the same objects twice.
    dspPins_.clear();
    guiPins_.clear();
    extraPins_.clear();
    parameters_.clear();
}

// --- creation ---

ug_base* Module_Info::makeInstance()
{
    if (!createDsp_)
        return nullptr;
    ug_base* ug = createDsp_();
    if (ug)
        ug->moduleInfo = this;
    return ug;
}

ug_base* Module_Info::CreateDspInstance()
{
    ug_base* ug = makeInstance();
    // Separates the two null results: a type without a DSP factory stays silent, a factory that
    // yielded nothing is reported.
    if (!ug && createDsp_)
        MessageService::Show(L"Module \"" + id_ +
                                 L"\" cannot be created: its DSP object is not part of this build.",
                             kMsgError);
    return ug;
}

CVisualOb* Module_Info::CreateGuiObject() { return createGui_ ? createGui_(this) : nullptr; }

CDocOb* Module_Info::CreateDocObject() { return createDocObject_ ? createDocObject_(this) : nullptr; }

// --- texts ---

std::wstring Module_Info::getName() const
{
    // A resource id of 0 means none. If the resource string comes back empty, the stored name is
    // used instead.
    if (nameId_ != 0)
    {
        std::wstring s = LoadResourceString(nameId_);
        if (!s.empty())
            return s;
    }
    return name_;
}

std::wstring Module_Info::getCategory() const
{
    return categoryId_ != 0 ? LoadResourceString(categoryId_) : category_;
}

// --- pins and parameters ---

void Module_Info::ensureInstancePins() const
{
    if (!instancePinsPending_)
        return;
    // Registered descriptions are never const objects; only the lazy pin read
    // writes through here.
    auto* self = const_cast<Module_Info*>(this);
    // When the factory yields nothing the pending mark stays, so the next getter tries again.
    if (ug_base* ug = self->makeInstance())
    {
        // Cleared before the read, so that a getter called on this description meanwhile doesn't
        // create a second instance.
        self->instancePinsPending_ = false;
        self->ReadDspPins(ug);
    }
}

namespace {
template <typename Map> typename Map::mapped_type find(const Map& map, int32_t id)
{
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
}
// n is a position in ascending id order, not an id: with ids 2, 5 and 9, n = 1 gives the entry of
// id 5. Each call walks from the start of the map.
template <typename Map> typename Map::mapped_type nth(const Map& map, int32_t n)
{
    if (n < 0 || n >= (int32_t)map.size())
        return nullptr;
    auto it = map.begin();
    std::advance(it, n);
    return it->second;
}
} // namespace

InterfaceObject* Module_Info::getDspPin(int32_t pinId) const
{
    ensureInstancePins();
    return find(dspPins_, pinId);
}

InterfaceObject* Module_Info::getGuiPin(int32_t pinId) const { return find(guiPins_, pinId); }

// Parameters depend on the pending read too, since ReadDspPins creates them from the pins.
ModuleParameterInfo* Module_Info::getParameter(int32_t parameterId) const
{
    ensureInstancePins();
    return find(parameters_, parameterId);
}

InterfaceObject* Module_Info::getDspPinByIndex(int32_t n) const
{
    ensureInstancePins();
    return nth(dspPins_, n);
}

InterfaceObject* Module_Info::getGuiPinByIndex(int32_t n) const { return nth(guiPins_, n); }

ModuleParameterInfo* Module_Info::getParameterByIndex(int32_t n) const
{
    ensureInstancePins();
    return nth(parameters_, n);
}

int32_t Module_Info::getDspPinCount() const
{
    ensureInstancePins();
    return (int32_t)dspPins_.size();
}

int32_t Module_Info::getParameterCount() const
{
    ensureInstancePins();
    return (int32_t)parameters_.size();
}

ModuleParameterInfo* Module_Info::getOrCreateParameter(int32_t parameterId)
{
    auto [it, inserted] = parameters_.emplace(parameterId, nullptr);
    if (inserted)
    {
        it->second = new ModuleParameterInfo();
        it->second->id = parameterId;
    }
    return it->second;
}

// Overwrites an existing parameter of the same id, except its automation and, for types other than
// DT_ENUM, its metadata. Pin bits outside the mask, such as IO_MINIMISED, are dropped.
void Module_Info::AddParameterFromPin(const InterfaceObject& pin)
{
    ModuleParameterInfo* p = getOrCreateParameter(pin.getParameterId(nullptr));
    p->name = pin.nameRef();
    p->flags = (pin.flags() & kParameterFlagsFromPin) | ModuleParameterInfo::kPersistant;
    p->datatype = pin.datatype();
    p->defaultText = pin.getDefault(nullptr);
    if (pin.datatype() == DT_ENUM)
        p->metadata = pin.metaDataRef();
}

void Module_Info::adoptPin(PinMap& map, int32_t pinId, InterfaceObject* pin)
{
    if (!pin)
        return;
    // Ownership is claimed before the pin is stored anywhere, so on a throw this description holds
    // no second pointer to it.
    if (!ownedPins().insert(pin).second)
        throw ArchiveException(ArchiveException::Cause::BadIndex,
                               "module description: a pin description is listed twice");
    // With ids 0, 1, 1 the third pin goes to extraPins_, and a lookup of id 1 keeps finding the
    // second.
    if (!map.emplace(pinId, pin).second)
        extraPins_.push_back(pin);
}

void Module_Info::AddGuiPin(InterfaceObject* pin)
{
    if (!pin)
        return;
    adoptPin(guiPins_, pin->pinId(), pin);
    guiPartPresent_ = true;
}

void Module_Info::ReadDspPins(ug_base* instance)
{
    if (!instance)
        return;
    std::vector<InterfaceObject*> list;
    instance->getPinList(list);
    // The pins outlive the instance: from here on they belong to this description.
    delete instance;
    // A null entry still uses up its number: a list of pin, null, pin gives ids 0 and 2.
    for (size_t i = 0; i < list.size(); ++i)
    {
        InterfaceObject* pin = list[i];
        if (!pin)
            continue;
        pin->assignPinId((int32_t)i);
        // The instance is deleted by now, so an address into it would dangle.
        pin->clearVariableAddress();
        if (pin->flags() & IO_UI_COMMUNICATION)
            pin->setFlags(pin->flags() | IO_SDK2_GUI_PIN);
        adoptPin(dspPins_, (int32_t)i, pin);
        if (pin->isParameterPin(nullptr))
        {
            // Pins without a parameter id of their own all fall back to parameter 0.
            if (pin->getParameterId(nullptr) < 0)
                pin->setParameterId(0);
            const bool guiInput = (pin->flags() & IO_UI_COMMUNICATION) && pin->direction() == DR_IN;
            // Only field 0 describes the parameter; pins for other fields merely refer to it by
            // id. GUI inputs create none.
            if (pin->getParameterField(nullptr) == 0 && !guiInput)
                AddParameterFromPin(*pin);
        }
    }
}

// --- records ---

void Module_Info::SetDescription(const ModuleDescription& r)
{
    flags_ |= r.flags;
    id_ = AnsiToWString(r.id);
    // Replaced even by null, unlike the document factory, which stays if it was installed through
    // installDocFactory.
    createDsp_ = r.dspFactory;
    if (!docFactoryInstalled_)
        createDocObject_ = r.docFactory;
    if (r.nameId >= 0)
    {
        nameId_ = r.nameId;
        categoryId_ = r.categoryId;
    }
    registered_ = true;
    for (int32_t i = 0; r.pins && i < r.pinCount; ++i)
    {
        auto* pin = new InterfaceObject(i, r.pins[i]);
        if (r.pins[i].flags & IO_UI_COMMUNICATION)
            pin->setFlags(pin->flags() | IO_SDK2_GUI_PIN);
        adoptPin(dspPins_, i, pin);
        if (pin->isParameterPin(nullptr))
        {
            // Set unconditionally, whereas ReadDspPins replaces only negative ids.
            pin->setParameterId(0);
            if (pin->getParameterField(nullptr) == 0)
                AddParameterFromPin(*pin);
        }
    }
    dspPartPresent_ = true;
}

void Module_Info::SetDspDescription(const DspModuleDescription& r)
{
    flags_ |= r.flags | MI_DISPLAY_ON_STRUCTURE;
    id_ = AnsiToWString(r.id);
    createDsp_ = r.dspFactory;
    if (!createDocObject_)
        createDocObject_ = &createDefaultDocObject;
    if (r.nameId >= 0)
    {
        nameId_ = r.nameId;
        categoryId_ = r.categoryId;
    }
    registered_ = true;
    for (int32_t i = 0; r.pins && i < r.pinCount; ++i)
    {
        auto* pin = new InterfaceObject(i, r.pins[i]);
        adoptPin(dspPins_, i, pin);
        // Tests the record's own flag rather than isParameterPin, and doesn't look at the
        // parameter field.
        if (r.pins[i].flags & IO_PATCH_STORE)
        {
            pin->setParameterId(0);
            AddParameterFromPin(*pin);
        }
    }
    dspPartPresent_ = true;
}

void Module_Info::SetGuiDescription(const GuiModuleRecord& r, GuiPinEnumerator pins, GuiFactory factory)
{
    if (factory)
        createGui_ = factory;
    flags_ |= r.flags;
    id_ = AnsiToWString(r.id);
    const std::wstring path = r.path ? r.path : L"";
    // Splits at the first slash only: "A/B/C" gives category "A" and name "B/C". Without a slash
    // the category text is left as it was.
    const size_t slash = path.find(L'/');
    if (slash == std::wstring::npos)
        name_ = path;
    else
    {
        category_ = path.substr(0, slash);
        name_ = path.substr(slash + 1);
    }
    if (!createDocObject_ || createDocObject_ == &createDefaultDocObject)
        createDocObject_ = &createCug2DocObject;
    for (int32_t i = 0; pins; ++i)
    {
        // A fresh zeroed pin for each index, so fields the enumerator leaves alone don't carry
        // over from the previous pin.
        InternalPin pin{};
        if (!pins(i, pin))
            break;
        auto* d = new InterfaceObject(i, pin);
        d->setFlags(d->flags() | IO_UI_COMMUNICATION);
        adoptPin(guiPins_, i, d);
    }
    guiPartPresent_ = true;
}

// --- archive ---

void Module_Info::readPinList(Archive& ar, PinMap& map, const char* what)
{
    int32_t n = 0;
    ar >> n;
    checkCount(ar, n, 2, what); // each entry holds at least an object tag
    for (int32_t i = 0; i < n; ++i)
    {
        const size_t before = ar.getEntryCount();
        InterfaceObject* pin = ar.ReadObjectAs<InterfaceObject>();
        // A pin read before belongs to whoever read it (a plug, another
        // description): taking it over would free it twice.
        if (pin && ar.getEntryCount() == before)
            throw ArchiveException(ArchiveException::Cause::BadIndex,
                                   "module description: a pin description read elsewhere");
        // The key is the id stored in the pin, not its place in the list. Null entries are
        // skipped.
        if (pin)
            adoptPin(map, pin->pinId(), pin);
    }
}

void Module_Info::adoptUnheldPins(const Archive& ar)
{
    // An archive that frees what a failed body made has already dropped
    // those pins from its list; one that keeps them leaves them to us.
    for (const Archive::CreatedObject& c : ar.getCreatedObjects())
    {
        if (c.readBy != this)
            continue;
        auto* pin = dynamic_cast<InterfaceObject*>(c.object);
        // A failed insertion means adoptPin has taken the pin already; adding it again would free
        // it twice.
        if (pin && ownedPins().insert(pin).second)
            extraPins_.push_back(pin);
    }
}

void Module_Info::Serialize(Archive& ar)
{
    try
    {
        readRecord(ar);
    }
    catch (...)
    {
        adoptUnheldPins(ar);
        throw;
    }
}

// The order of the reads is the stored format. Flags replace the present ones here instead of
// being added, and neither registered_ nor the part markers are set.
void Module_Info::readRecord(Archive& ar)
{
    const int32_t version = ar.getDocumentVersion();
    int32_t flags = 0;
    ar >> id_ >> nameId_ >> categoryId_ >> flags;
    flags_ = (uint32_t)flags;
    if (version > kVersionWithTexts)
        ar >> name_ >> category_;
    if (version > kVersionWithHelpText)
        ar >> helpText_;
    readPinList(ar, dspPins_, "DSP pin");
    readPinList(ar, guiPins_, "GUI pin");
    int32_t m = 0;
    ar >> m;
    // 12 bytes are the three 32-bit fields; the name of newer versions comes on top, so this is a
    // lower bound.
    checkCount(ar, m, 12, "parameter");
    for (int32_t i = 0; i < m; ++i)
    {
        ModuleParameterInfo p;
        int32_t pflags = 0;
        ar >> p.id >> p.datatype >> pflags;
        p.flags = (uint32_t)pflags;
        if (version > kVersionWithParameterNames)
            ar >> p.name;
        // The first parameter of an id wins, but a repeated one has still been read in full, which
        // keeps the archive position right for what follows.
        if (!parameters_.count(p.id))
            parameters_.emplace(p.id, new ModuleParameterInfo(p));
    }
}

Module_Info* readArchiveModuleInfo(Archive& ar) { return ar.ReadObjectAs<Module_Info>(); }

} // namespace qx
