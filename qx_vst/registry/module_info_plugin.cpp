/*
 * Describes and creates modules that live in libraries with plain C entries, makeModule or the
 * older main. Load opens the library and looks up the entries, ReadProperties makes a temporary
 * probe object to learn the name, id, flags and pins, and makeDsp and CreateGuiInstance make the
 * objects for use. Calls to the entries go through Entry, which turns an exception into a fallback
 * value. The module talks back through the three host callbacks at the end, which find the host's
 * object through a pointer stored in the module's block. A scanned library is closed after reading
 * and opened again on demand.
 */
#include "qx_vst/registry/module_info_plugin.h"

#include <cstring>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_registry.h"
#include "qx_vst/registry/sdk3_library_host.h"
#include "qx_vst/registry/ug_plugin.h"

namespace qx {

using sdk2::QXLegacyBlock;
using sdk2::QXMod_struct_base2;
using sdk2::QXGUI_struct_base;
using sdk2::QXModuleProperties;
using sdk2::QXGetModuleProperties;
using sdk2::QXMakeModule;
using sdk2::QXLegacyMain;
using sdk2::QXD_ID_TEXT;
using sdk2::QXD_NAME_TEXT;
using sdk2::QXD_MODULE_PROPERTIES;
using sdk2::QXD_SDK_VERSION;
using sdk2::kHostVersion;
using sdk2::kDspMagic;
using sdk2::kGuiMagic;
using sdk2::kBlockVersion;
using sdk2::kKindDsp;
using sdk2::kKindGui;
using sdk2::QXH_HOST_VERSION;

namespace {

// Replacing the flags word with a module's gui_flags keeps just this bit of the old word, because
// it tells where the description came from and not what the module is.
constexpr uint32_t kFlagsKeptOverGuiFlags = MI_FROM_INSTANCE;

// Null until setDocFactories is called, so users test it or accept null.
DocFactory& pluginDocFactory()
{
    static DocFactory f = nullptr;
    return f;
}
DocFactory& plugin2DocFactory()
{
    static DocFactory f = nullptr;
    return f;
}

// A library's entry called so that nothing it throws reaches the runtime.
template <class R, class Call> R Entry(R fallback, Call&& call) noexcept
{
    try
    {
        return call();
    }
    catch (...)
    {
        return fallback;
    }
}

// The first two 32-bit words of a block are its magic and its version. The null test comes before
// either is read, so a null block is simply not good.
bool blockIsGood(const void* block, int32_t magic)
{
    const auto* words = static_cast<const int32_t*>(block);
    return block && words[0] == magic && words[1] == kBlockVersion;
}

} // namespace

std::wstring Sdk2Text(const char* text)
{
    if (!text)
        return {};
    // The text comes from a module and may lack its terminator, so at most kSdk2MaxText bytes are
    // looked at.
    return DecodeCp1252(text, strnlen(text, kSdk2MaxText));
}

// Held around each call of a library's main, because LegacyModuleInCreation has room for one
// object at a time.
std::mutex& LegacyModuleLock()
{
    static std::mutex lock;
    return lock;
}

// main takes only the callback and no host pointer, so the object being made is left here for
// LegacyDspHostCallback to find. It is set and reset under LegacyModuleLock; the callback must not
// take the lock itself, as the thread inside main already holds it.
ug_plugin*& LegacyModuleInCreation()
{
    static ug_plugin* inCreation = nullptr;
    return inCreation;
}

const ArchiveClass Module_Info_Plugin::kArchiveClass("Module_Info_Plugin", 1,
                                                     &Module_Info_Plugin::CreateObject);

ArchiveObject* Module_Info_Plugin::CreateObject() { return new Module_Info_Plugin(); }

void Module_Info_Plugin::setDocFactories(DocFactory plugin, DocFactory plugin2)
{
    pluginDocFactory() = plugin;
    plugin2DocFactory() = plugin2;
}

Module_Info_Plugin::Module_Info_Plugin()
{
    if (pluginDocFactory())
        setDocFactory(pluginDocFactory());
}

// For a library found by scanning. The flags are set before ReadProperties, which merges them with
// the module's own, and the id passed in gives way to the one the module reports. A failed read
// does not throw; its reason stays in error_.
Module_Info_Plugin::Module_Info_Plugin(const std::wstring& path, const std::wstring& id,
                                       const std::wstring& category, uint32_t flags,
                                       const std::wstring& about, int32_t index)
    : Module_Info(id), index_(index), path_(path), sdkVersion_(0), about_(about), fromScan_(true)
{
    setDocFactory(pluginDocFactory());
    setCategoryText(category);
    setFlagsWord(flags);
    ReadProperties();
    Unload();
}

// For a module whose entries are in this process: there is no library to open, so what Load would
// set is set here, and Unload leaves the entries alone.
Module_Info_Plugin::Module_Info_Plugin(const Sdk2Entries& entries, const std::wstring& name,
                                       const std::wstring& id, uint32_t flags, int32_t index)
    : Module_Info(id), index_(index), sdkVersion_(0), entries_(entries), inProcess_(true)
{
    setDocFactory(pluginDocFactory());
    setNameText(name);
    setFlagsWord(flags);
    dspPartPresent_ = true;
    ReadProperties();
}

Module_Info_Plugin::~Module_Info_Plugin()
{
    // While the process goes, the library's code may still be on the stack.
    if (ModuleRegistry::tearingDown())
        library_.forget();
}

void Module_Info_Plugin::Serialize(Archive& ar)
{
    Module_Info::Serialize(ar);
    ar >> index_ >> sdkVersion_ >> ugFlags_ >> path_;
    // From here on the path counts as project data, which makes ResolvedPath keep only the file
    // name.
    fromScan_ = false;
}

std::wstring Module_Info_Plugin::ResolvedPath() const
{
    if (fromScan_)
        return path_;
    // An archived path is the project's data: only its last component, and
    // only in the data folder.
    const std::wstring leaf = sdk3::ConfinedLibraryName(path_);
    // An empty result makes Load report that the name is not a plain file name.
    if (leaf.empty())
        return {};
    const std::wstring folder = sdk3::LibraryFolder();
    return CombinePathAndFile(folder.empty() ? getOwnPathBase() : folder, leaf);
}

void Module_Info_Plugin::report(const std::wstring& text) { MessageService::Show(text, kMsgError); }

// Keeps the first reason since ReadProperties cleared it. When makeDsp records a wrong magic and
// ReadProperties then adds that no object was made, the wrong magic stays, being the more exact
// cause.
void Module_Info_Plugin::fail(const std::wstring& why)
{
    if (error_.empty())
        error_ = why;
}

bool Module_Info_Plugin::Load()
{
    if (isLibraryLoaded())
        return true;
    const std::wstring path = ResolvedPath();
    if (path.empty())
    {
        available_ = false;
        report(L"Can't load Module:the library name is not a plain file name. File: " + path_ + L".");
        return false;
    }
    if (!library_.open(WStringToUtf8(path)))
    {
        available_ = false;
        report(L"Can't load Module:" + Utf8ToWString(library_.error()) + L". File: " + path + L".");
        return false;
    }
    // Only entries the library itself defines, never a dependency's.
    entries_.getModuleProperties = library_.function<QXGetModuleProperties>("getModuleProperties");
    entries_.makeModule = library_.function<QXMakeModule>("makeModule");
    entries_.main = library_.function<QXLegacyMain>("main");
    // Set even if the library exports none of the entries; makeDsp finds that out and reports it.
    dspPartPresent_ = true;
    // makeModule decides which document factory applies. The test keeps the present factory when
    // the chosen one has not been installed.
    if (entries_.makeModule ? plugin2DocFactory() : pluginDocFactory())
        setDocFactory(entries_.makeModule ? plugin2DocFactory() : pluginDocFactory());
    return true;
}

void Module_Info_Plugin::Unload()
{
    if (inProcess_)
        return;
    library_.close();
    // The entries point into the library's code, so they must not outlive it.
    entries_ = {};
}

bool Module_Info_Plugin::ReadProperties()
{
    error_.clear();
    if (!isLibraryLoaded() && !Load())
    {
        fail(L"it cannot be loaded");
        return false;
    }
    // Starts zeroed, so a library without getModuleProperties leaves a null id and a zero
    // sdk_version, and those values trigger the fallback questions below.
    QXModuleProperties props{};
    if (entries_.getModuleProperties)
        Entry<int32_t>(0, [&] { return entries_.getModuleProperties(index_, &props); });
    sdkVersion_ = props.sdk_version;
    setNameText(Sdk2Text(props.name));
    ClearDescription();

    // Made quietly: a failure goes to error_ for the caller and shows no message box, so a scan
    // does not stop at every bad library.
    ug_plugin* probe = static_cast<ug_plugin*>(makeDsp(false));
    if (!probe)
    {
        fail(L"it made no DSP object of module " + std::to_wstring(index_));
        return false;
    }
    // Second attempt: some modules can give their properties only through a live object.
    if (!props.id)
        probe->Dispatch(QXD_MODULE_PROPERTIES, 0, 0, &props, 0.0f);
    if (props.id)
    {
        // The texts belong to the module, so they are turned into strings of our own while the
        // library is still loaded.
        setNameText(Sdk2Text(props.name));
        setId(Sdk2Text(props.id));
        about_ = Sdk2Text(props.about);
        ugFlags_ |= props.flags;
        // Zero means the module states no GUI flags, and the flags given to the constructor then
        // stand.
        if (props.gui_flags != 0)
            setFlagsWord((uint32_t)props.gui_flags | (getFlags() & kFlagsKeptOverGuiFlags));
    }
    else
    {
        char buffer[256];
        std::memset(buffer, 0, sizeof buffer);
        probe->Dispatch(QXD_NAME_TEXT, 0, 0, buffer, 0.0f);
        // Ends the text even if the module filled all 256 bytes.
        buffer[sizeof buffer - 1] = 0;
        setNameText(Sdk2Text(buffer));
        // Cleared again so that a module that ignores the id question gives an empty id and not
        // its name a second time.
        std::memset(buffer, 0, sizeof buffer);
        probe->Dispatch(QXD_ID_TEXT, 0, 0, buffer, 0.0f);
        buffer[sizeof buffer - 1] = 0;
        setId(Sdk2Text(buffer));
        about_ = getId();
    }
    if (sdkVersion_ == 0)
        sdkVersion_ = (int32_t)probe->Dispatch(QXD_SDK_VERSION, 0, 0, nullptr, 0.0f);
    // The probe's pins become the description's; deleting it closes the
    // module object (opcode 1), which the module then frees.
    std::vector<InterfaceObject*> pins;
    // A trial listing: the pins are deleted at once and only the fault text matters, so a module
    // with a bad pin list is refused before ReadDspPins.
    probe->getPinList(pins);
    const std::wstring pinFault = probe->getPinListError();
    for (InterfaceObject* pin : pins)
        delete pin;
    if (!pinFault.empty())
    {
        delete probe;
        fail(pinFault);
        ClearDescription();
        return false;
    }
    ReadDspPins(probe);
    return true;
}

ug_base* Module_Info_Plugin::CreateDspInstance()
{
    if (!isLibraryLoaded() && !Load())
        return nullptr;
    return makeDsp(true);
}

// Does not load: with the library closed the entries are empty, and the user is told that nothing
// is exported.
ug_base* Module_Info_Plugin::MakeDspObject() { return makeDsp(true); }

// Prefers makeModule to main and returns a bound object or null. With tell, the user hears of a
// wrong block or missing entries; an entry that returns null is only noted in error_.
ug_base* Module_Info_Plugin::makeDsp(bool tell)
{
    ug_base* made = nullptr;
    std::wstring why;
    if (entries_.makeModule)
    {
        auto* ug = new ug_plugin2();
        // Set before the entry is called, since the module may call back while it is being made.
        ug->description = this;
        void* block =
            Entry<void*>(nullptr, [&] { return entries_.makeModule(index_, kKindDsp, &DspHostCallback, ug); });
        if (blockIsGood(block, kDspMagic))
        {
            ug->Bind(static_cast<QXMod_struct_base2*>(block));
            made = ug;
        }
        else
        {
            // A block of another kind or version is not ours to close.
            delete ug;
            if (block)
                why = L"its DSP object of module " + std::to_wstring(index_) +
                      L" carries a wrong magic or version";
            else
                fail(L"it made no DSP object of module " + std::to_wstring(index_));
        }
    }
    else if (entries_.main)
    {
        auto* ug = new ug_plugin();
        ug->description = this;
        void* block = nullptr;
        {
            // The lock covers just the call of main. Entry absorbs an exception, so the reset to
            // null is reached even when main throws.
            std::lock_guard<std::mutex> guard(LegacyModuleLock());
            LegacyModuleInCreation() = ug;
            block = Entry<void*>(nullptr, [&] { return entries_.main(&LegacyDspHostCallback); });
            LegacyModuleInCreation() = nullptr;
        }
        // Only the magic is tested here; blocks from main are not held to the version check that
        // makeModule blocks get.
        if (block && static_cast<const int32_t*>(block)[0] == kDspMagic)
        {
            ug->BindLegacy(static_cast<QXLegacyBlock*>(block));
            made = ug;
        }
        else
        {
            delete ug;
            if (block)
                why = L"its main gave a block with a wrong magic";
            else
                fail(L"its main made no DSP object");
        }
    }
    else
    {
        const std::wstring text = L"Can't load Module. (doesn't export 'makeModule()' or "
                                  L"'MP_GetFactory()' function). (" +
                                  ResolvedPath() + L").";
        fail(L"it exports neither makeModule nor main");
        if (tell)
            report(text);
        return nullptr;
    }
    if (!why.empty())
    {
        fail(why);
        if (tell)
            report(L"Can't load Module:" + why + L". File: " + ResolvedPath() + L".");
    }
    if (made)
    {
        // Flags from the properties or the archive are put on the object after binding, replacing
        // whatever it held.
        made->flags = (uint32_t)ugFlags_;
        made->moduleInfo = this;
    }
    return made;
}

bool Module_Info_Plugin::hasDspPart() const
{
    if (isLibraryLoaded())
        return true;
    // Reading the properties loads the library. A description that already
    // lists pins only loads it: reading again would free pins that
    // document plugs still point at.
    auto* self = const_cast<Module_Info_Plugin*>(this);
    if (getDspPinCount() == 0)
        self->ReadProperties();
    else
        self->Load();
    // Asked again because the load may have failed.
    return isLibraryLoaded();
}

bool Module_Info_Plugin::CreateGuiInstance(Sdk2GuiHost* host)
{
    if (!host || (!isLibraryLoaded() && !Load()))
        return false;
    // GUI objects come from makeModule alone; a library that offers only main cannot supply one.
    if (!entries_.makeModule)
    {
        report(L"Can't load Module. (doesn't export 'makeModule()' function). (" + ResolvedPath() + L").");
        return false;
    }
    void* block = Entry<void*>(nullptr, [&] {
        return entries_.makeModule(index_, kKindGui, &GuiHostCallback, static_cast<void*>(host));
    });
    // Unlike the missing entry above, a null or foreign block is answered with false and no
    // message.
    if (!blockIsGood(block, kGuiMagic))
        return false;
    host->setGuiBlock(static_cast<QXGUI_struct_base*>(block));
    return true;
}

// --- host callbacks ---

intptr_t LegacyDspHostCallback(void* block, int32_t opcode, intptr_t index, intptr_t value, void* ptr,
                               float opt) noexcept
{
    return Entry<intptr_t>(0, [&]() -> intptr_t {
        auto* legacy = static_cast<QXLegacyBlock*>(block);
        auto* ug = legacy ? static_cast<ug_plugin*>(legacy->hostSlot) : nullptr;
        // While main runs the host slot is still empty.
        if (legacy && !ug)
            ug = LegacyModuleInCreation();
        // An object not yet bound is accepted, which is the state during main. One bound to
        // another block is refused: it answers only the version question and gives -1 for the
        // rest.
        if (!ug || (ug->getBlock() && ug->getBlock() != block))
            return opcode == QXH_HOST_VERSION ? kHostVersion : -1;
        return ug->CallHost(opcode, index, value, ptr, opt);
    });
}

intptr_t DspHostCallback(void* block, int32_t opcode, intptr_t index, intptr_t value, void* ptr,
                         float opt) noexcept
{
    return Entry<intptr_t>(0, [&]() -> intptr_t {
        // Answered before the block is looked at, so a module can ask while makeModule is still
        // running, even with a null block.
        if (opcode == QXH_HOST_VERSION)
            return kHostVersion;
        auto* ug =
            block ? static_cast<ug_plugin2*>(static_cast<QXMod_struct_base2*>(block)->hostData) : nullptr;
        // Until Bind has run, the object does not hold this block, so other requests made during
        // creation get -1.
        return ug && ug->getBlock() == block ? ug->CallHost(opcode, index, value, ptr, opt) : -1;
    });
}

intptr_t GuiHostCallback(void* block, int32_t opcode, intptr_t index, intptr_t value, void* ptr,
                         float opt) noexcept
{
    return Entry<intptr_t>(0, [&]() -> intptr_t {
        // A null block or an empty host slot gives -1. As in the other callbacks, an exception
        // from the host side becomes 0 and does not run into the module's code.
        auto* host =
            block ? static_cast<Sdk2GuiHost*>(static_cast<QXGUI_struct_base*>(block)->hostData) : nullptr;
        return host ? host->CallHost(opcode, index, value, ptr, opt) : -1;
    });
}

} // namespace qx
