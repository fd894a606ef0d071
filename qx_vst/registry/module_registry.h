#pragma once
// The process-wide catalogue of module types: one description per module id.
// Filled by the static registrations of the built-in types while the library
// loads, then by the module libraries and archived descriptions a project
// carries. Nothing is removed before the library unloads, so pointers to
// registered descriptions stay valid. No lock: static initialisers, then the
// GUI thread; the audio thread never calls it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/registry/module_info.h"

namespace qx {

class Archive;

class ModuleRegistry
{
public:
    // Made on first use (so static registration may call it in any order).
    static ModuleRegistry& instance();

    ModuleRegistry() = default;
    ~ModuleRegistry();
    // True while the process-wide registry is being destroyed.
    static bool tearingDown();
    ModuleRegistry(const ModuleRegistry&) = delete;
    ModuleRegistry& operator=(const ModuleRegistry&) = delete;

    Module_Info* getModuleInfo(const std::wstring& id) const;
    // The new document object of a registered type with a DSP part, else null.
    CDocOb* CreateDocModule(const std::wstring& id);

    // Takes ownership. False, with the description deleted, when its id is
    // empty or already registered; a duplicate also shows an error box. The
    // first description of an id stays.
    bool RegisterModule(Module_Info* description);
    Module_Info* getOrCreateModuleInfo(const std::wstring& id);

    // Merging registrations: each fills its part of the description of its
    // id (made when missing), flags OR-ed together. The records are static
    // data and stay the caller's. A record without an id is refused (false).
    bool RegisterGuiModule(GuiRecordFn record, GuiPinEnumerator pins, GuiFactory factory);
    bool RegisterStaticModule(const ModuleDescription* record);
    bool RegisterStaticDspModule(const DspModuleDescription* record);
    // A built-in type described from one DSP instance (as that constructor
    // of Module_Info). An entry that so far only holds an installed document
    // factory takes it in place, keeping the factory: the layer installing it
    // may initialise before the catalogue. Otherwise as RegisterModule.
    bool RegisterInstanceModule(const std::wstring& id, int32_t nameId, int32_t categoryId, DspFactory dsp,
                                uint32_t flags);

    // Module-description XML (UTF-8): registers a description per "Plugin"
    // element of the first "PluginList", or describes again in place a
    // compiled-in one of the same id. A text that does not parse registers
    // nothing; every problem is told to the user and the walk goes on.
    void RegisterXmlModules(const char* text, size_t size);
    void RegisterXmlModules(const std::string& text) { RegisterXmlModules(text.data(), text.size()); }

    // Reads archived descriptions until a null object; an id registered
    // already puts the description among the project duplicates. Archive
    // errors propagate; descriptions read before the error stay registered.
    void ReadProjectDescriptions(Archive& ar);
    // Deletes the project duplicates that hold no loaded module library.
    void PruneProjectDescriptions();
    size_t getProjectDuplicateCount() const { return projectDuplicates_.size(); }
    // True when the registry owns the description: registered, or kept as a
    // project duplicate.
    bool holds(const Module_Info* description) const;

    // A file offered by the shell (an embedded file written beside the
    // plug-in): module libraries ("*.qxm", "*.qxp", any letter case) are kept
    // for the module-library loader; every file joins the known files. True
    // when kept as a module library.
    // A library of the newer interface (it exports "MP_GetFactory") registers
    // nothing here: its types come from the project's archived descriptions.
    // One of the older interface registers a Module_Info_Plugin per module
    // type, or nothing (told in a box) when any of them breaks the interface.
    bool LoadModuleFile(const std::wstring& path, const std::wstring& fileName);
    // "*.qxm" and "*.qxp" in any letter case: the files loaded as code.
    static bool IsModuleLibraryName(const std::wstring& fileName);
    const std::vector<std::wstring>& getModuleFiles() const { return moduleFiles_; }
    // Every file offered so far, module library or not, by full path (once
    // each): hosted VST plug-ins are found among them by name.
    const std::vector<std::wstring>& getKnownFiles() const { return knownFiles_; }

    bool isScanned() const { return scanned_; }
    void setScanned() { scanned_ = true; }

    // Objects that must outlive everything that uses the registry.
    struct Owned
    {
        virtual ~Owned() = default;
    };
    void AddDeleteAtExit(Owned* object);

    // Ids in key order (UTF-16 code units, case-sensitive).
    std::vector<std::wstring> getIds() const;
    size_t size() const { return modules_.size(); }

private:
    bool scanned_ = false;
    std::vector<std::wstring> moduleFiles_;
    std::vector<std::wstring> knownFiles_;
    std::map<std::u16string, Module_Info*> modules_;
    std::vector<Module_Info*> projectDuplicates_;
    std::vector<Owned*> deleteAtExit_;
};

// The path of the library this code lives in, without its extension (the
// whole path when it has none). Files extracted from a project go into the
// folder of that name.
std::wstring getOwnPathBase();

} // namespace qx
