/*
 * Maps each module id to one description and lets several sources fill that map: compiled-in
 * registrations, module libraries, XML text and project archives. Ids are converted to UTF-16
 * keys, and an insert never replaces an entry, so the first description of an id wins. A later one
 * is merged into it, deleted, or, when it came from an archive, kept in projectDuplicates_. The
 * engine reaches the map through hook functions that are installed while static objects
 * initialise. The destructor deletes what the map and the duplicate list hold, so a description
 * must be in only one of them.
 */
#include "qx_vst/registry/module_registry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <memory>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/platform/dynlib/dynamic_library.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/platform/resource/resource_directory.h"
#include "qx_vst/registry/module_info3.h"
#include "qx_vst/registry/module_info_plugin.h"

namespace qx {

namespace {

// The engine creates modules by id through this, so a module made by a
// container carries its description like any other.
bool resolveModule(const std::wstring& id, ug_base*& out)
{
    Module_Info* mi = ModuleRegistry::instance().getModuleInfo(id);
    if (!mi)
        return false;
    // True says only that the id is known; out is passed on unchecked, so a caller must still test
    // it for null.
    out = mi->CreateDspInstance();
    return true;
}

std::wstring nameOfDescription(const Module_Info* mi) { return mi ? mi->getName() : std::wstring(); }

// A description made from an instance leaves the pins to the module's own
// list, whose entries point at that module's variables.
bool pinsOfDescription(const Module_Info* mi, std::vector<InterfaceObject*>& pins)
{
    // False sends the caller to another source for the pins, and leaves the list untouched.
    if (!mi || (mi->getFlags() & MI_FROM_INSTANCE))
        return false;
    // Stops at the first null, so a description's pin indexes must run from 0 without gaps. Pins
    // are appended; whatever the list already held stays.
    for (int32_t n = 0; InterfaceObject* pin = mi->getDspPinByIndex(n); ++n)
        pins.push_back(pin);
    return true;
}

bool parameterOfDescription(const Module_Info* mi, int32_t id, DspParameterDescription& out)
{
    const ModuleParameterInfo* p = mi ? mi->getParameter(id) : nullptr;
    if (!p)
        return false;
    // From here every field written below is set; on the false return above, out keeps its old
    // content. Of the flag bits only kIgnorePatchChange stays a flag, the two polyphonic bits
    // become separate bools, and other bits are not passed on.
    out.datatype = p->datatype;
    out.automation = p->automation;
    out.flags = (p->flags & ModuleParameterInfo::kIgnorePatchChange)
                    ? DspParameterDescription::kIgnoreProgramChange
                    : 0;
    out.polyphonic = (p->flags & ModuleParameterInfo::kIsPolyphonic) != 0;
    out.polyphonicGate = (p->flags & ModuleParameterInfo::kIsPolyphonicGate) != 0;
    out.defaultText = p->defaultText;
    return true;
}

// The value itself is unimportant: initialising this constant runs the lambda, which installs the
// hooks without anyone having to call a setup function. The hooks look up the registry only when
// they are called, so it need not exist yet.
const bool hooksInstalled = [] {
    InternalModules::setResolver(&resolveModule);
    InternalModules::setNameOfDescription(&nameOfDescription);
    InternalModules::setPinsOfDescription(&pinsOfDescription);
    InternalModules::setParameterOfDescription(&parameterOfDescription);
    return true;
}();
} // namespace

ModuleRegistry& ModuleRegistry::instance()
{
    // A function-local static runs this once, before the registry below is constructed. Statics
    // are destroyed in reverse order, so a static object constructed by this call outlives the
    // registry, whose destructor still deletes descriptions.
    static const bool statics = (Module_Info::InitialiseStatics(), true);
    (void)statics;
    static ModuleRegistry registry;
    return registry;
}

namespace {
// Kept outside the registry object, and of a type without a destructor, so it can still be read
// while the registry is being destroyed.
bool registryTearingDown = false;
} // namespace

bool ModuleRegistry::tearingDown() { return registryTearingDown; }

ModuleRegistry::~ModuleRegistry()
{
    // Module libraries stay loaded from here on: the registry goes while its
    // own library is unloaded or the process exits, and closing a library
    // then can take the runtime's code away under this very destructor.
    if (this == &instance())
        registryTearingDown = true;
    // The flag is set before the first delete so that code run by a description's destructor can
    // already see it.
    for (auto& [id, mi] : modules_)
        delete mi;
    for (Module_Info* mi : projectDuplicates_)
        delete mi;
    // Last, because the descriptions deleted above may still use these objects.
    for (Owned* o : deleteAtExit_)
        delete o;
}

Module_Info* ModuleRegistry::getModuleInfo(const std::wstring& id) const
{
    // Uses find, since operator[] would leave a null description behind for each unknown id.
    auto it = modules_.find(ToUtf16(id));
    return it == modules_.end() ? nullptr : it->second;
}

CDocOb* ModuleRegistry::CreateDocModule(const std::wstring& id)
{
    Module_Info* mi = getModuleInfo(id);
    return mi && mi->hasDspPart() ? mi->CreateDocObject() : nullptr;
}

bool ModuleRegistry::RegisterModule(Module_Info* description)
{
    if (!description)
        return false;
    const std::wstring id = description->getId();
    if (id.empty())
    {
        delete description;
        return false;
    }
    // One emplace both tests for the id and inserts: an existing entry is left as it is and second
    // comes back false.
    if (modules_.emplace(ToUtf16(id), description).second)
        return true;
    // The caller learns that its description was not taken.
    MessageService::Show(L"RegisterModule Error. Module found twice. " + id, kMsgError);
    delete description;
    return false;
}

Module_Info* ModuleRegistry::getOrCreateModuleInfo(const std::wstring& id)
{
    // Inserts a null placeholder and fills it at once, which saves a second lookup. An empty id is
    // not refused here, so the merging registrations test for it before they call.
    auto [it, inserted] = modules_.emplace(ToUtf16(id), nullptr);
    if (inserted)
        it->second = new Module_Info(id);
    return it->second;
}

bool ModuleRegistry::RegisterInstanceModule(const std::wstring& id, int32_t nameId, int32_t categoryId,
                                            DspFactory dsp, uint32_t flags)
{
    Module_Info* existing = getModuleInfo(id);
    if (existing && existing->holdsOnlyDocFactory())
    {
        // Filled in place rather than replaced, so pointers already handed out to this entry stay
        // valid.
        existing->SetInstanceDescription(nameId, categoryId, dsp, flags);
        return true;
    }
    return RegisterModule(new Module_Info(id, nameId, categoryId, nullptr, dsp, flags));
}

bool ModuleRegistry::RegisterGuiModule(GuiRecordFn record, GuiPinEnumerator pins, GuiFactory factory)
{
    GuiModuleRecord r;
    if (record)
        record(r);
    // A record without an id would make an entry nothing can look up.
    const std::wstring id = AnsiToWString(r.id);
    if (id.empty())
        return false;
    // The GUI and DSP parts of a type may register in either order: the first makes the entry, the
    // next finds it and adds to it.
    getOrCreateModuleInfo(id)->SetGuiDescription(r, pins, factory);
    return true;
}

bool ModuleRegistry::RegisterStaticModule(const ModuleDescription* record)
{
    const std::wstring id = record ? AnsiToWString(record->id) : std::wstring();
    if (id.empty())
        return false;
    getOrCreateModuleInfo(id)->SetDescription(*record);
    return true;
}

bool ModuleRegistry::RegisterStaticDspModule(const DspModuleDescription* record)
{
    const std::wstring id = record ? AnsiToWString(record->id) : std::wstring();
    if (id.empty())
        return false;
    getOrCreateModuleInfo(id)->SetDspDescription(*record);
    return true;
}

void ModuleRegistry::ReadProjectDescriptions(Archive& ar)
{
    while (Module_Info* mi = readArchiveModuleInfo(ar))
    {
        // A reference to a description read earlier is already placed.
        if (getModuleInfo(mi->getId()) == mi)
            continue;
        bool seen = false;
        // Without this search a repeated reference would be listed twice and deleted twice. Say
        // the archive yields a first description of id A, a second object with id A, then a
        // reference to that second object: the first goes into the map, the second into the
        // duplicates, and the third is skipped here.
        for (Module_Info* d : projectDuplicates_)
            seen = seen || d == mi;
        if (seen)
            continue;
        // A description with an empty id also lands among the duplicates, so the registry still
        // owns it and deletes it later. Only one that enters the map is marked as registered.
        if (!mi->getId().empty() && modules_.emplace(ToUtf16(mi->getId()), mi).second)
            mi->setRegistered(true);
        else
            projectDuplicates_.push_back(mi);
    }
}

bool ModuleRegistry::holds(const Module_Info* description) const
{
    // Compares addresses and never reads through the pointer, so the id cannot be used as a
    // shortcut and both containers are searched in full.
    if (!description)
        return false;
    for (const auto& entry : modules_)
        if (entry.second == description)
            return true;
    for (const Module_Info* d : projectDuplicates_)
        if (d == description)
            return true;
    return false;
}

bool ModuleRegistry::IsModuleLibraryName(const std::wstring& fileName)
{
    const std::wstring ext = ToLower(GetExtension(fileName));
    return ext == L"qxm" || ext == L"qxp";
}

// Once the name has passed as a module library the answer is true, even if loading or describing
// it then fails; callers cannot take true to mean that types were registered.
bool ModuleRegistry::LoadModuleFile(const std::wstring& path, const std::wstring& fileName)
{
    // Done before the name test, so that files of other kinds are remembered too. Paths are
    // compared exactly, letter case included.
    if (std::find(knownFiles_.begin(), knownFiles_.end(), path) == knownFiles_.end())
        knownFiles_.push_back(path);
    if (!IsModuleLibraryName(fileName))
        return false;
    if (std::find(moduleFiles_.begin(), moduleFiles_.end(), path) == moduleFiles_.end())
        moduleFiles_.push_back(path);
    // One of the newer interface registers nothing: the project's archived
    // records (Module_Info3) describe its types and load it when a module is
    // made. One that does not load at all is told, or its modules would go
    // missing without a word.
    DynamicLibrary library;
    if (!library.open(WStringToUtf8(path)))
    {
        MessageService::Show(
            L"Can't load Module:" + Utf8ToWString(library.error()) + L". File: " + path + L".", kMsgError);
        return true;
    }
    if (library.symbol("MP_GetFactory"))
        return true;
    // Descriptions wait here until the whole library has been read. If the third type is faulty,
    // the first two are dropped with it and the map has not been touched.
    std::vector<std::unique_ptr<Module_Info_Plugin>> found;
    std::wstring fault;
    const std::wstring id = StripExtension(fileName);
    if (auto properties = library.function<sdk2::QXGetModuleProperties>("getModuleProperties"))
    {
        // Asks for index 0, 1, 2 and so on until the library answers 0 or a fault is recorded.
        for (int32_t index = 0; fault.empty(); ++index)
        {
            sdk2::QXModuleProperties record{};
            int32_t answer = 0;
            try
            {
                answer = properties(index, &record);
            }
            catch (...)
            {
                // An exception counts as the end of the list, so the types found before it are
                // kept.
                answer = 0;
            }
            if (answer == 0)
                break;
            // Tested after the library has answered, so exactly 256 types (indexes 0 to 255) pass,
            // and only a non-zero answer for index 256 is a fault.
            if (index >= kSdk2MaxModuleTypes)
            {
                fault = L"it describes more than " + std::to_wstring(kSdk2MaxModuleTypes) + L" module types";
                break;
            }
            found.push_back(std::make_unique<Module_Info_Plugin>(path, id, L"", 0x100, L"", index));
            fault = found.back()->getError();
        }
    }
    else if (library.symbol("makeModule") || library.symbol("main"))
    {
        found.push_back(
            std::make_unique<Module_Info_Plugin>(path, id, L"", 0x100, L"", (int32_t)modules_.size()));
        fault = found.back()->getError();
    }
    else
        fault = L"it exports neither getModuleProperties, makeModule nor main";
    library.close();
    // A library that broke the interface anywhere is refused whole.
    if (!fault.empty())
    {
        MessageService::Show(L"Can't load Module:" + fault + L". File: " + path + L".", kMsgError);
        return true;
    }
    for (auto& mi : found)
    {
        const std::wstring key = mi->getId();
        if (key.empty())
            continue;
        // An id that is taken is skipped, and the new description is deleted along with found. The
        // box appears only when the holder came from a different library file; offering the same
        // path again, or one library repeating an id, passes silently.
        if (Module_Info* known = getModuleInfo(key))
        {
            auto* other = dynamic_cast<Module_Info_Plugin*>(known);
            if (other && other->getLibraryPath() != path)
                MessageService::Show(L"Module FOUND TWICE!, only one loaded\n" + path + L"\n" +
                                         other->getLibraryPath(),
                                     kMsgError);
            continue;
        }
        // The id was just found to be free, so the insert takes the pointer and ownership moves
        // from the unique_ptr to the map.
        mi->setRegistered(true);
        modules_.emplace(ToUtf16(key), mi.release());
    }
    return true;
}

void ModuleRegistry::RegisterXmlModules(const char* text, size_t size)
{
    tinyxml2::XMLDocument doc;
    if (!text || doc.Parse(text, size) != tinyxml2::XML_SUCCESS)
    {
        const char* why = text ? doc.ErrorStr() : "no text";
        MessageService::Show(std::wstring(L"Module XML Error: [") + Module_Info3_base::kHostExeName + L"]" +
                                 Utf8ToWString(why) + L".",
                             kMsgError);
        return;
    }
    const tinyxml2::XMLElement* list = doc.FirstChildElement("PluginList");
    if (!list)
        return;
    for (const tinyxml2::XMLElement* plugin = list->FirstChildElement("Plugin"); plugin;
         plugin = plugin->NextSiblingElement("Plugin"))
    {
        // The id the description takes: a blank one reads as the reader names it.
        std::wstring id = Utf8ToWString(plugin->Attribute("id"));
        if (id.empty())
            id = L"<!!!BLANK-ID!!!>";
        if (Module_Info* known = getModuleInfo(id))
        {
            // Only a compiled-in description is read again, in place, so pointers to it remain
            // valid.
            if (auto* internal = dynamic_cast<Module_Info3_internal*>(known))
                internal->ReadXml(plugin);
            else
                // Ending the walk here would lose the later modules unseen:
                // this one is skipped, the rest are read.
                MessageService::Show(L"RegisterModule Error. Module found twice. " + id, kMsgError);
            continue;
        }
        const std::wstring file = Utf8ToWString(plugin->Attribute("imbeddedFilename"));
        Module_Info3_base* mi = nullptr;
        // An embedded file name selects the kind that is loaded from a library; without one the
        // type is taken as compiled in.
        if (!file.empty())
            mi = new Module_Info3(file, std::wstring());
        else
            mi = new Module_Info3_internal(id);
        mi->ReadXml(plugin);
        mi->setRegistered(true);
        // The map key comes from the description after ReadXml, not from the id looked up above,
        // so the insert can still meet a taken id and has to be checked.
        if (!modules_.emplace(ToUtf16(mi->getId()), mi).second)
        {
            MessageService::Show(L"RegisterModule Error. Module found twice. " + mi->getId(), kMsgError);
            delete mi;
        }
    }
}

// Pointers to duplicates without a loaded library dangle after this call, so their users must be
// gone first.
void ModuleRegistry::PruneProjectDescriptions()
{
    std::vector<Module_Info*> kept;
    for (Module_Info* mi : projectDuplicates_)
    {
        if (mi->isLoaded())
            kept.push_back(mi);
        else
            delete mi;
    }
    projectDuplicates_.swap(kept);
}

void ModuleRegistry::AddDeleteAtExit(Owned* object)
{
    // Takes ownership. Repeats are not filtered, so an object must be handed over only once.
    if (object)
        deleteAtExit_.push_back(object);
}

std::vector<std::wstring> ModuleRegistry::getIds() const
{
    std::vector<std::wstring> ids;
    ids.reserve(modules_.size());
    for (const auto& [key, mi] : modules_)
        ids.push_back(FromUtf16(key));
    return ids;
}

std::wstring getOwnPathBase()
{
    // The function passes its own address, which finds the library holding this code rather than
    // the host's executable. The result is empty when the lookup fails.
    const std::string path = resource::PathOfObjectContaining(reinterpret_cast<const void*>(&getOwnPathBase));
    if (path.empty())
        return {};
    // Only a dot inside the file name starts an extension: a dotted folder
    // name must not cut the path short.
    return StripExtension(Utf8ToWString(path));
}

} // namespace qx
