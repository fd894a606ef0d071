#pragma once
// The description of one module type in a library of the older module
// interface ("*.qxm" exporting getModuleProperties and makeModule, or the
// oldest form, main). Reads the type's properties and pins from the library,
// makes its DSP objects (ug_plugin, ug_plugin2) and GUI objects (for a
// CPlugin2), and is read from project archives ("Module_Info_Plugin",
// schema 1; reading only). GUI thread, except the host callbacks, which run
// wherever the module calls them.
//
// A library is native code in the plug-in's process: whatever it returns is
// checked (magics, block version, records, pins, texts copied with a bound)
// before use, but a crash or hang inside it is not contained
// (docs/module-interface-older.md).
#include <cstdint>
#include <mutex>
#include <string>

#include "qx_vst/platform/dynlib/dynamic_library.h"
#include "qx_vst/registry/module_info.h"
#include "sdk/qx_sdk2/qx_sdk2.h"

namespace qx {

class ug_plugin;
class ug_plugin2;

// The entries of one library: from the loaded file, or (fuzzing, tests)
// functions already in this process.
struct Sdk2Entries
{
    sdk2::QXGetModuleProperties getModuleProperties = nullptr;
    sdk2::QXMakeModule makeModule = nullptr;
    sdk2::QXLegacyMain main = nullptr;
};

// The document object a GUI object is made for answers its calls.
class Sdk2GuiHost
{
public:
    virtual intptr_t CallHost(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt) = 0;
    // The GUI block the library made for this host.
    virtual void setGuiBlock(sdk2::QXGUI_struct_base* block) = 0;

protected:
    ~Sdk2GuiHost() = default;
};

// Limits a library's answers are held to: more module types or more pins
// than these, and the library is refused.
inline constexpr int32_t kSdk2MaxModuleTypes = 256;
inline constexpr int32_t kSdk2MaxPins = 1024;
// Library texts are copied up to this many bytes.
inline constexpr size_t kSdk2MaxText = 4096;
// Opcode 20 refuses tables of more entries than this.
inline constexpr intptr_t kSdk2MaxTableEntries = 1 << 24;

class Module_Info_Plugin : public Module_Info
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject();

    // The archive's empty description: index -1, SDK version -1.
    Module_Info_Plugin();
    // From the file scan: reads the properties and pins, then frees the
    // library again.
    Module_Info_Plugin(const std::wstring& path, const std::wstring& id, const std::wstring& category,
                       uint32_t flags, const std::wstring& about, int32_t index);
    // A library already in this process (no file to load or free).
    Module_Info_Plugin(const Sdk2Entries& entries, const std::wstring& name, const std::wstring& id,
                       uint32_t flags, int32_t index);
    ~Module_Info_Plugin() override;

    // --- ArchiveObject ---
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- Module_Info ---
    ug_base* CreateDspInstance() override;
    std::wstring getFileName() const override { return about_; }
    int32_t getSdkVersion() const override { return 1; }
    bool hasDspPart() const override;
    bool isPlugin() const override { return true; }

    bool Load();
    // Fills name, id, about text, flags, SDK version and pins. False, with
    // getError() naming what the library did wrong, when it broke the
    // interface (its descriptions must not be used).
    bool ReadProperties();
    ug_base* MakeDspObject();
    bool CreateGuiInstance(Sdk2GuiHost* host);
    // Lets the library go (the file scan's descriptions cost none until used).
    void Unload();

    int32_t getIndex() const { return index_; }
    const std::wstring& getLibraryPath() const { return path_; }
    int32_t getUgFlags() const { return ugFlags_; }
    int32_t getSdkVersionNumber() const { return sdkVersion_; }
    const std::wstring& getAbout() const { return about_; }
    bool isLibraryLoaded() const { return inProcess_ || library_.isOpen(); }
    const Sdk2Entries& getEntries() const { return entries_; }
    const std::wstring& getError() const { return error_; }
    // The file opened: the scan's own path, or for an archived path its last
    // component in the data folder; empty when the name is refused.
    std::wstring ResolvedPath() const;

    // The document factories the document layer installs (CPlugin, CPlugin2).
    static void setDocFactories(DocFactory plugin, DocFactory plugin2);

private:
    // tell: a refused block is told to the user (not while describing).
    ug_base* makeDsp(bool tell);
    void report(const std::wstring& text);
    // Records what a library did wrong (the first fault counts).
    void fail(const std::wstring& why);
    friend class ug_plugin;

    int32_t index_ = -1;
    std::wstring path_;
    DynamicLibrary library_;
    int32_t ugFlags_ = 0;
    int32_t sdkVersion_ = -1;
    std::wstring about_;
    Sdk2Entries entries_;
    bool inProcess_ = false;
    bool fromScan_ = false;
    std::wstring error_;
};

// Held around every call of a library's main; LegacyModuleInCreation routes
// host calls made while main runs (valid only under the lock).
std::mutex& LegacyModuleLock();
ug_plugin*& LegacyModuleInCreation();

// The host callbacks given to main, to makeModule for DSP objects and for
// GUI objects. A call with a foreign block answers -1 (except opcode 24).
intptr_t LegacyDspHostCallback(void* block, int32_t opcode, intptr_t index, intptr_t value, void* ptr,
                               float opt) noexcept;
intptr_t DspHostCallback(void* block, int32_t opcode, intptr_t index, intptr_t value, void* ptr,
                         float opt) noexcept;
intptr_t GuiHostCallback(void* block, int32_t opcode, intptr_t index, intptr_t value, void* ptr,
                         float opt) noexcept;

// A library text as wide text: code page 1252, at most kSdk2MaxText bytes,
// null reads as empty.
std::wstring Sdk2Text(const char* text);

} // namespace qx
