#pragma once
// Descriptions of module types of the newer module interface. They are read
// from module-description XML (ReadXml, by the registry) or from a project
// archive ("Module_Info3", "Module_Info3_internal", schema 1; reading only).
// A Module_Info3 lives in a module library in the plug-in's data folder; a
// Module_Info3_internal is compiled in. GUI thread.
//
// Loading the library, its factory and the DSP and GUI hosts belong to the
// module-library host, which installs Sdk3Hooks; without them every create
// operation answers null.
#include <cstdint>
#include <string>

#include "qx_vst/platform/dynlib/dynamic_library.h"
#include "qx_vst/registry/module_info.h"

namespace tinyxml2 {
class XMLElement;
class XMLNode;
} // namespace tinyxml2

namespace qx {

namespace gmpi {
struct IMpUnknown; // defined by the module-interface contract header
}

class Module_Info3;
class Module_Info3_internal;

// What the module-library host provides. Each may be null.
struct Sdk3Hooks
{
    // Loads the library of the description into description.library() when
    // it is not open; false (with the user told) when it cannot be loaded.
    bool (*load)(Module_Info3& description) = nullptr;
    ug_base* (*createLibraryDsp)(Module_Info3& description) = nullptr;
    CVisualOb* (*createLibraryGui)(Module_Info3& description) = nullptr;
    ug_base* (*createInternalDsp)(Module_Info3_internal& description) = nullptr;
    CVisualOb* (*createInternalGui)(Module_Info3_internal& description) = nullptr;
};

class Module_Info3_base : public Module_Info
{
public:
    // Graphics interface codes (graphicsApi attribute).
    enum : int32_t
    {
        kGraphicsNone = 0,
        kGraphicsHwnd = 1,
        kGraphicsComposited = 2,
        kGraphicsWpfInternal = 4,
    };
    // "Quillex.exe": the host file name of compiled-in descriptions.
    static const wchar_t* const kHostExeName;

    static void setSdk3Hooks(const Sdk3Hooks& hooks);
    static const Sdk3Hooks& getSdk3Hooks();

    // --- module-description XML ---
    // Reads one Plugin element into this description (a new one, or an
    // internal one described again in place). Problems are told to the user
    // and reading goes on.
    void ReadXml(const tinyxml2::XMLElement* plugin);
    void ReadXmlParameter(const tinyxml2::XMLElement* parameters);
    // Walks the Pin and Group children of a section, Groups in place to any
    // depth (without recursion).
    void ReadXmlPins(const tinyxml2::XMLElement* section, PinMap& map, bool isGui);
    void ReadXmlPin(const tinyxml2::XMLElement* pin, PinMap& map, bool isGui);

    // --- Module_Info ---
    CVisualOb* CreateGuiObject() override { return nullptr; }
    ug_base* CreateDspInstance() override { return nullptr; }
    std::wstring getFileName() const override { return {}; }
    int32_t getSdkVersion() const override { return 2; }
    int32_t getGraphicsApi() const override { return graphicsApiCode; }
    bool isLoaded() const override { return false; }
    bool isPlugin() const override { return false; }

    virtual std::wstring getDescription() const;
    // The file named in messages: the library, or "Quillex.exe".
    virtual std::wstring getHostFileName() const { return kHostExeName; }

    // Module flag bits every ug_plugin3 of the type starts with.
    int32_t ugFlags = 0;
    int32_t graphicsApiCode = kGraphicsNone;
    bool audioSectionRead = false;
    bool guiSectionRead = false;

protected:
    Module_Info3_base();
    explicit Module_Info3_base(const std::wstring& id);
    // The archive tail shared by both kinds; withFileName for Module_Info3.
    void readTail(Archive& ar, std::wstring* moduleFileName);

private:
    void initialise();
};

// A type that lives in a module library ("*.qxm") in the plug-in's data folder.
class Module_Info3 : public Module_Info3_base
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject();

    Module_Info3();
    // The category text replaces the description's when not empty.
    Module_Info3(const std::wstring& moduleFileName, const std::wstring& category);
    ~Module_Info3() override;

    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // Through Sdk3Hooks; each create operation tries to load again.
    bool Load();
    ug_base* CreateDspInstance() override;
    CVisualOb* CreateGuiObject() override;
    bool isLoaded() const override { return library_.isOpen(); }
    bool isPlugin() const override { return true; }
    std::wstring getHostFileName() const override { return moduleFileName_; }

    const std::wstring& getModuleFileName() const { return moduleFileName_; }
    // The library handle: opened by the module-library host, closed with
    // this description.
    DynamicLibrary& library() { return library_; }
    void setAvailable(bool on) { available_ = on; }

private:
    std::wstring moduleFileName_;
    DynamicLibrary library_;
};

// A type compiled into the runtime ("QX Structure Group"). The factories
// return the new object without a reference; null unless registered.
class Module_Info3_internal : public Module_Info3_base
{
public:
    using Factory = gmpi::IMpUnknown* (*)(gmpi::IMpUnknown* host);
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject();

    Module_Info3_internal();
    explicit Module_Info3_internal(const std::wstring& id);

    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    ug_base* CreateDspInstance() override;
    CVisualOb* CreateGuiObject() override;

    // A registered factory gives the description that part.
    void setAudioFactory(Factory factory);
    void setGuiFactory(Factory factory);
    Factory audioFactory = nullptr;
    Factory guiFactory = nullptr;
};

} // namespace qx
