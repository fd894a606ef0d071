#pragma once
// The description of one module type: id, name and category, type flags, the
// descriptions of its DSP and GUI pins, its parameters, and the factories of
// its document, DSP and GUI objects. The registry holds one per id; document
// objects, unit generators and GUI objects keep plain pointers to it.
// Projects archive the descriptions of the types they use (class
// "Module_Info", schema 1; reading only). GUI thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/archive/archive_object.h"

namespace qx {

class Archive;
class ArchiveClass;
class ug_base;
class CDocOb;    // document object (document layer)
class CVisualOb; // panel visual (panel layer)
class Module_Info;

// Type flags (part of stored projects).
enum ModuleTypeFlags : uint32_t
{
    MI_FLAG_0x1 = 0x1,
    MI_FLAG_0x2 = 0x2,
    MI_IO_MODULE = 0x4,
    MI_FLAG_0x8 = 0x8, // types the system inserts by itself, and a few others
    MI_NOTE_SOURCE = 0x20,
    MI_OWN_CONTAINER = 0x40,
    MI_DISPLAY_ON_PANEL = 0x80,
    MI_DISPLAY_ON_STRUCTURE = 0x100,
    MI_FROM_INSTANCE = 0x1000,
    MI_GUI_INTERNAL = 0x2000,
    MI_PANEL_PIN_SWITCH = 0x4000,
};

// Factories. The document and GUI layers fill in the ones they own; until
// then a slot may be null or hold a placeholder that makes nothing.
using DocFactory = CDocOb* (*)(Module_Info*);
using DspFactory = ug_base* (*)();
using GuiFactory = CVisualOb* (*)(Module_Info*);

struct ModuleParameterInfo
{
    enum : uint32_t
    {
        kIgnorePatchChange = 0x2,
        kIsFilename = 0x10,
        kPrivate = 0x20000,
        kIsPolyphonic = 0x400000,
        kIsPolyphonicGate = 0x800000,
        kPersistant = 0x1000000,
    };
    int32_t id = 0;
    uint32_t flags = kPersistant;
    int32_t automation = -1;
    std::wstring name;
    std::wstring defaultText;
    std::wstring metadata;
    int32_t datatype = DT_ENUM;
};

// Static records the built-in types are described from (never freed; 8-bit
// texts are ANSI).
struct ModuleDescription
{
    const char* id;
    int32_t nameId; // negative: keep the description's name and category ids
    int32_t categoryId;
    DocFactory docFactory;
    DspFactory dspFactory;
    uint32_t flags;
    const InternalPin* pins;
    int32_t pinCount;
};

struct DspModuleDescription
{
    const char* id;
    int32_t nameId;
    int32_t categoryId;
    DspFactory dspFactory;
    uint32_t flags;
    const InternalPin* pins;
    int32_t pinCount;
};

// Filled by the record function of a GUI registration. path is
// "category/name" or the name alone.
struct GuiModuleRecord
{
    const char* id = nullptr;
    const wchar_t* path = nullptr;
    uint32_t flags = 0;
};
using GuiRecordFn = void (*)(GuiModuleRecord&);
// Fills the pin of that index; false past the last pin.
using GuiPinEnumerator = bool (*)(int32_t index, InternalPin& pin);

// Placeholder document factories, kept distinct so that the merge rules can
// tell them apart; they make nothing until the document layer provides them.
CDocOb* createDefaultDocObject(Module_Info* description); // a plain CUG
CDocOb* createCug2DocObject(Module_Info* description);    // a CUG2
// Installed by the layer that defines CUG2; without it the factory answers null.
void setCug2Maker(DocFactory maker);

class Module_Info : public ArchiveObject
{
public:
    // Makes the process-wide state descriptions use; called before the
    // registry is made, so that state outlives the registry at exit.
    static void InitialiseStatics();
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject();

    // What an archive creates: empty id, not registered.
    Module_Info();
    // What the registry creates for an id it does not know yet: registered.
    explicit Module_Info(const std::wstring& id);
    // Built-in types described from one DSP instance (MI_FROM_INSTANCE). A
    // null document factory becomes createDefaultDocObject. The pins are read
    // from an instance when they are first asked for and the DSP factory
    // yields one (factories of other object files may register later).
    Module_Info(const std::wstring& id, int32_t nameId, int32_t categoryId, DocFactory docFactory,
                DspFactory dspFactory, uint32_t flags);
    ~Module_Info() override;
    Module_Info(const Module_Info&) = delete;
    Module_Info& operator=(const Module_Info&) = delete;

    // --- ArchiveObject ---
    // Reads the record (by document version); truncated or inconsistent
    // records throw ArchiveException. A storing archive throws at once.
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- virtual operations ---
    virtual const std::wstring& getId() const { return id_; }
    virtual CVisualOb* CreateGuiObject();
    // The new unit generator with its moduleInfo set, or null. A type that has
    // a DSP factory but whose unit generator is not part of this build says
    // so through the message service and returns null.
    virtual ug_base* CreateDspInstance();
    virtual CDocOb* CreateDocObject();
    virtual std::wstring getCategory() const;
    virtual std::wstring getName() const;
    virtual std::wstring getFileName() const { return {}; }
    virtual int32_t getSdkVersion() const { return 0; }
    virtual int32_t getGraphicsApi() const { return 0; }
    virtual bool hasDspPart() const { return true; }
    virtual bool isLoaded() const { return false; }
    virtual bool isPlugin() const { return false; }

    // --- pins and parameters (maps in id order) ---
    InterfaceObject* getDspPin(int32_t pinId) const;
    InterfaceObject* getGuiPin(int32_t pinId) const;
    ModuleParameterInfo* getParameter(int32_t parameterId) const;
    InterfaceObject* getDspPinByIndex(int32_t n) const;
    InterfaceObject* getGuiPinByIndex(int32_t n) const;
    ModuleParameterInfo* getParameterByIndex(int32_t n) const;
    int32_t getDspPinCount() const;
    int32_t getGuiPinCount() const { return (int32_t)guiPins_.size(); }
    int32_t getParameterCount() const;
    ModuleParameterInfo* getOrCreateParameter(int32_t parameterId);
    void AddParameterFromPin(const InterfaceObject& pin);
    // Takes the instance's pin list, then deletes the instance.
    void ReadDspPins(ug_base* instance);

    // --- filling from records ---
    void SetDescription(const ModuleDescription& record);
    void SetDspDescription(const DspModuleDescription& record);
    void SetGuiDescription(const GuiModuleRecord& record, GuiPinEnumerator pins, GuiFactory factory);
    // What the instance constructor sets; an installed document factory stays.
    void SetInstanceDescription(int32_t nameId, int32_t categoryId, DspFactory dspFactory, uint32_t flags);
    // Made for its id alone, then at most given a document factory.
    bool holdsOnlyDocFactory() const;
    void ClearDescription();

    // --- plain fields ---
    uint32_t getFlags() const { return flags_; }
    int32_t getNameId() const { return nameId_; }
    int32_t getCategoryId() const { return categoryId_; }
    const std::wstring& getNameText() const { return name_; }
    const std::wstring& getCategoryText() const { return category_; }
    const std::wstring& getHelpText() const { return helpText_; }
    void setNameText(const std::wstring& text) { name_ = text; }
    void setCategoryText(const std::wstring& text) { category_ = text; }
    void addFlags(uint32_t bits) { flags_ |= bits; }
    // Takes a GUI pin under its own pin id (the first of an id stays); the
    // description then has a GUI part.
    void AddGuiPin(InterfaceObject* pin);
    bool isGuiInternal() const { return (flags_ & MI_GUI_INTERNAL) != 0; }
    bool isAvailable() const { return available_; }
    bool isRegistered() const { return registered_; }
    void setRegistered(bool on) { registered_ = on; }
    bool hasGuiPartPresent() const { return guiPartPresent_; }
    bool hasDspPartPresent() const { return dspPartPresent_; }
    DocFactory getDocFactory() const { return createDocObject_; }
    DspFactory getDspFactory() const { return createDsp_; }
    GuiFactory getGuiFactory() const { return createGui_; }
    // The layer that owns a GUI object installs its factory here (a later
    // GUI registration without one keeps it).
    void setGuiFactory(GuiFactory factory) { createGui_ = factory; }
    // The same for the document factory; a static record merged later keeps it.
    void installDocFactory(DocFactory factory)
    {
        createDocObject_ = factory;
        docFactoryInstalled_ = true;
    }

protected:
    using PinMap = std::map<int32_t, InterfaceObject*>;
    using ParameterMap = std::map<int32_t, ModuleParameterInfo*>;
    // For descriptions read from module-description XML.
    PinMap& dspPinMap() { return dspPins_; }
    PinMap& guiPinMap() { return guiPins_; }
    ParameterMap& parameterMap() { return parameters_; }
    void setId(const std::wstring& id) { id_ = id; }
    void setHelpText(const std::wstring& text) { helpText_ = text; }
    void setFlagsWord(uint32_t flags) { flags_ = flags; }
    void setDocFactory(DocFactory factory) { createDocObject_ = factory; }
    // Takes ownership; a repeated id keeps the first entry, the newcomer is
    // still owned (a document plug may refer to it) and freed with this.
    void adoptPin(PinMap& map, int32_t pinId, InterfaceObject* pin);

    bool guiPartPresent_ = false;
    bool dspPartPresent_ = false;
    bool available_ = true;

private:
    // The unit generator without the "not built" message (for reading pins).
    ug_base* makeInstance();
    void ensureInstancePins() const;
    void readPinList(Archive& ar, PinMap& map, const char* what);
    void readRecord(Archive& ar);
    // After a failed read: takes the pins this record's read created but
    // never got back (a pin whose own body threw), so they go with it.
    void adoptUnheldPins(const Archive& ar);

    DocFactory createDocObject_ = nullptr;
    bool docFactoryInstalled_ = false;
    DspFactory createDsp_ = nullptr;
    GuiFactory createGui_ = nullptr;
    std::wstring id_;
    int32_t nameId_ = 0;
    int32_t categoryId_ = 0;
    uint32_t flags_ = 0;
    std::wstring name_;
    std::wstring category_;
    std::wstring helpText_;
    PinMap guiPins_;
    PinMap dspPins_;
    ParameterMap parameters_;
    std::vector<InterfaceObject*> extraPins_; // repeated ids, owned
    bool registered_ = false;
    bool instancePinsPending_ = false;
};

// Reads one object of class "Module_Info" (or derived) from the archive, as
// document objects read the reference to their description. Null stays
// possible; any other class throws ArchiveException.
Module_Info* readArchiveModuleInfo(Archive& ar);

} // namespace qx
