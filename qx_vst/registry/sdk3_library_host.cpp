#include "qx_vst/registry/sdk3_library_host.h"

#include <map>
#include <mutex>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_info3.h"
#include "qx_vst/registry/module_registry.h"
#include "qx_vst/registry/ug_plugin3.h"
#include "sdk/qx_sdk3/qx_sdk3.h"

namespace qx {

namespace {


struct HostState
{
    std::mutex lock; // ug_plugin3 may be deleted off the GUI thread
    std::map<const Module_Info*, int> live;
    std::wstring folder;
    sdk3::PlaceholderMaker placeholder = nullptr;
    sdk3::GuiHostMaker guiHost = nullptr;
};

HostState& state()
{
    static HostState s;
    return s;
}

void report(const std::wstring& text) { MessageService::Show(text, kMsgError); }

std::wstring folderOf()
{
    const std::wstring f = sdk3::LibraryFolder();
    return f.empty() ? getOwnPathBase() : f;
}

std::wstring pathOf(const Module_Info3& d)
{
    const std::wstring leaf = sdk3::ConfinedLibraryName(d.getModuleFileName());
    return leaf.empty() ? d.getModuleFileName() : CombinePathAndFile(folderOf(), leaf);
}

// A library that failed: closed unless an object of it still lives (its
// code runs in that object), and unavailable until a create works again.
void giveUp(Module_Info3& d, const std::wstring& why)
{
    report(L"Can't load Module:" + why + L". File: " + pathOf(d) + L".");
    if (sdk3::LiveObjects(&d) == 0)
        d.library().close();
    d.setAvailable(false);
}

bool loadLibrary(Module_Info3& d)
{
    if (d.library().isOpen())
        return true;
    const std::wstring leaf = sdk3::ConfinedLibraryName(d.getModuleFileName());
    if (leaf.empty())
    {
        d.setAvailable(false);
        report(L"Can't load Module:the library name is not a plain file name. File: " +
               d.getModuleFileName() + L".");
        return false;
    }
    const std::wstring path = CombinePathAndFile(folderOf(), leaf);
    if (!d.library().open(WStringToUtf8(path)))
    {
        d.setAvailable(false);
        report(L"Can't load Module:" + Utf8ToWString(d.library().error()) + L". File: " + path + L".");
        return false;
    }
    d.setAvailable(true);
    return true;
}

// The library's factory with one reference, or null (told, library given up).
gmpi::IMpModuleFactory* getFactory(Module_Info3& d)
{
    // Only a function the library itself defines: one a dependency exports
    // would be another library's code.
    auto fn = d.library().function<gmpi::MpGetFactoryFn>(QX_SDK3_FACTORY_SYMBOL);
    if (!fn)
    {
        giveUp(d, Utf8ToWString(d.library().error()));
        return nullptr;
    }
    gmpi::IMpUnknown* object = nullptr;
    gmpi::Guarded([&] { return fn(&object); });
    if (!object)
    {
        giveUp(d, L"MP_GetFactory gave no object");
        return nullptr;
    }
    void* factory = nullptr;
    const int32_t r = gmpi::Guarded([&] {
        const int32_t answer = object->queryInterface(&gmpi::MP_IID_FACTORY, &factory);
        object->release();
        return answer;
    });
    if (r != gmpi::MP_OK || !factory)
    {
        giveUp(d, L"its object is not a module factory");
        return nullptr;
    }
    return static_cast<gmpi::IMpModuleFactory*>(factory);
}

// The audio object's IMpPlugin into the new host, or false with the object
// gone. Takes the caller's one reference of object.
bool attachPlugin(ug_plugin3& ug, gmpi::IMpUnknown* object)
{
    void* plugin = nullptr;
    const int32_t r = gmpi::Guarded([&] {
        const int32_t answer = object->queryInterface(&gmpi::MP_IID_PLUGIN, &plugin);
        object->release();
        return answer;
    });
    if (r != gmpi::MP_OK || !plugin)
        return false;
    ug.setPlugin(static_cast<gmpi::IMpPlugin*>(plugin));
    return true;
}

void finish(ug_plugin3& ug, Module_Info3_base& d)
{
    ug.moduleInfo = &d;
    ug.flags = (uint32_t)d.ugFlags;
}

ug_base* createLibraryDsp(Module_Info3& d)
{
    if (!d.Load() || !d.hasDspPartPresent())
        return nullptr;
    gmpi::IMpModuleFactory* factory = getFactory(d);
    if (!factory)
        return nullptr;
    auto* ug = new ug_plugin3();
    // Counted from here: a module may call its host while it is made.
    ug->countedFor = &d;
    Sdk3ObjectMade(&d);
    gmpi::IMpUnknown* object = nullptr;
    const std::u16string id = ToUtf16(d.getId());
    const int32_t r = gmpi::Guarded([&] {
        const int32_t answer =
            factory->CreateInstance(id.c_str(), gmpi::MP_SUB_TYPE_AUDIO, ug->host(), &object);
        factory->release();
        return answer;
    });
    if (r != gmpi::MP_OK || !object)
    {
        // A failure that still handed out an object broke the contract: the
        // object is not ours to release.
        delete ug;
        // The library's file on a second line: the first is the usual text.
        report(L"Fail to instansiate module audio class (" + d.getId() +
               L"). check RegisterPlugin() matches XML file module id\nFile: " + pathOf(d) + L".");
        if (sdk3::LiveObjects(&d) == 0)
            d.library().close();
        d.setAvailable(false);
        return nullptr;
    }
    if (!attachPlugin(*ug, object))
    {
        delete ug;
        giveUp(d, L"the audio object of \"" + d.getId() + L"\" is not an IMpPlugin");
        return nullptr;
    }
    finish(*ug, d);
    return ug;
}

ug_base* createInternalDsp(Module_Info3_internal& d)
{
    if (!d.hasDspPartPresent() || !d.audioFactory)
        return nullptr;
    auto* ug = new ug_plugin3();
    gmpi::IMpUnknown* object = nullptr;
    try
    {
        object = d.audioFactory(ug->host());
    }
    catch (...)
    {
        object = nullptr;
    }
    if (!object)
    {
        delete ug;
        return nullptr;
    }
    gmpi::Guarded([&] { return object->addRef(); });
    if (!attachPlugin(*ug, object))
    {
        delete ug;
        return nullptr;
    }
    finish(*ug, d);
    return ug;
}

CVisualOb* placeholder()
{
    const sdk3::PlaceholderMaker maker = state().placeholder;
    return maker ? maker() : nullptr;
}

// The text of a GUI object that cannot be made; the library road adds the id.
const wchar_t* const kGuiCreateFailed =
    L"Fail to instansiate module GUI class. check RegisterPlugin() matches XML file module id";

CVisualOb* createLibraryGui(Module_Info3& d)
{
    if (!d.hasGuiPartPresent())
        return d.getModuleFileName().empty() ? placeholder() : nullptr;
    // A library that cannot be loaded is still reported, host or not.
    if (!d.Load())
        return nullptr;
    const sdk3::GuiHostMaker maker = state().guiHost;
    if (!maker)
        return nullptr;
    const std::u16string id = ToUtf16(d.getId());
    bool libraryTold = false; // a library without a usable factory is told as such
    CVisualOb* visual = maker(d, [&](gmpi::IMpUnknown* host) -> gmpi::IMpUnknown* {
        gmpi::IMpModuleFactory* factory = getFactory(d);
        if (!factory)
        {
            libraryTold = true;
            return nullptr;
        }
        gmpi::IMpUnknown* object = nullptr;
        const int32_t r = gmpi::Guarded([&] {
            const int32_t answer = factory->CreateInstance(id.c_str(), gmpi::MP_SUB_TYPE_GUI, host, &object);
            factory->release();
            return answer;
        });
        // A failure that still handed out an object broke the
        // contract: the object is not ours to release.
        return r == gmpi::MP_OK ? object : nullptr;
    });
    // No object, or one that is no user interface: the module has no face,
    // and the user is told which module it is. The library stays usable: its
    // audio object is what the user hears.
    if (!visual && !libraryTold)
        report(std::wstring(kGuiCreateFailed) + L": " + d.getId());
    return visual;
}

CVisualOb* createInternalGui(Module_Info3_internal& d)
{
    if (!d.hasGuiPartPresent())
        return d.graphicsApiCode == Module_Info3_base::kGraphicsNone ? nullptr : placeholder();
    const sdk3::GuiHostMaker maker = state().guiHost;
    if (!maker || !d.guiFactory)
        return nullptr;
    CVisualOb* visual = maker(d, [&](gmpi::IMpUnknown* host) -> gmpi::IMpUnknown* {
        gmpi::IMpUnknown* object = nullptr;
        try
        {
            object = d.guiFactory(host);
        }
        catch (...)
        {
            object = nullptr;
        }
        // Compiled-in factories give the object without a reference.
        if (object)
            gmpi::Guarded([&] { return object->addRef(); });
        return object;
    });
    if (!visual)
        report(kGuiCreateFailed);
    return visual;
}

const bool hooksInstalled = [] {
    Sdk3Hooks h = Module_Info3_base::getSdk3Hooks();
    h.load = &loadLibrary;
    h.createLibraryDsp = &createLibraryDsp;
    h.createLibraryGui = &createLibraryGui;
    h.createInternalDsp = &createInternalDsp;
    h.createInternalGui = &createInternalGui;
    Module_Info3_base::setSdk3Hooks(h);
    return true;
}();

} // namespace

namespace sdk3 {

void SetLibraryFolder(const std::wstring& folder)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().folder = folder;
}

std::wstring LibraryFolder()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().folder;
}

std::wstring ConfinedLibraryName(const std::wstring& name)
{
    if (name.empty() || name[0] == L'/' || name[0] == L'\\' || (name.size() > 1 && name[1] == L':'))
        return {};
    const size_t cut = name.find_last_of(L"\\/");
    std::wstring leaf = cut == std::wstring::npos ? name : name.substr(cut + 1);
    if (leaf.empty() || leaf == L"." || leaf == L".." ||
        leaf.find_first_of(std::wstring(L":\0", 2)) != std::wstring::npos)
        return {};
    return leaf;
}

void SetPlaceholderMaker(PlaceholderMaker maker) { state().placeholder = maker; }

void SetGuiHostMaker(GuiHostMaker maker) { state().guiHost = maker; }

int LiveObjects(const Module_Info* description)
{
    std::lock_guard<std::mutex> guard(state().lock);
    auto it = state().live.find(description);
    return it == state().live.end() ? 0 : it->second;
}

} // namespace sdk3

void Sdk3ObjectMade(const Module_Info* description)
{
    if (!description)
        return;
    std::lock_guard<std::mutex> guard(state().lock);
    ++state().live[description];
}

void Sdk3ObjectGone(const Module_Info* description)
{
    if (!description)
        return;
    std::lock_guard<std::mutex> guard(state().lock);
    auto it = state().live.find(description);
    if (it != state().live.end() && --it->second <= 0)
        state().live.erase(it);
}

} // namespace qx
