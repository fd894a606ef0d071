#pragma once
// The shared description of one pin of a module type: name, direction,
// datatype, default and metadata text, flags and parameter bindings. The
// innermost element of every plug's description chain. Built by pin lists,
// module descriptions and the module-description XML, or read from a project
// archive (class "InterfaceObject", schema 1; reading only). GUI thread,
// except that unit generators read the plain accessors while the graph is built.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/description/plug_description.h"
#include "qx_vst/platform/archive/archive_object.h"

namespace qx {

class Archive;

// Pin flags (the description's flags word; part of stored projects).
enum PinFlags : uint32_t
{
    IO_AUDIO_RATE_INPUT = 0x1, // added by the constructors (see below)
    IO_IGNORE_PATCH_CHANGE = 0x2,
    IO_AUTORENAME = 0x4,
    IO_AUTODUPLICATE = 0x8,
    IO_FILENAME = 0x10,
    IO_FLAG_0x20 = 0x20,
    IO_VARIABLE_COUNT = 0x40,
    IO_ADDER_INPUT = 0x80,
    IO_PRIVATE = 0x100,
    IO_LINEAR_INPUT = 0x200,
    IO_UI_COMMUNICATION = 0x400,
    IO_AUTO_ENUM_LIST = 0x800,
    IO_FLAG_0x1000 = 0x1000,
    IO_NO_AUTOMATION = 0x2000,
    IO_FLAG_0x4000 = 0x4000,
    IO_UI_AND_DSP = 0x8000,
    IO_PATCH_STORE = 0x10000,
    IO_FLAG_0x20000 = 0x20000, // written by a few built-in pin lists; nothing reads it
    IO_MINIMISED = 0x40000,
    IO_CONTAINER_PLUG = 0x80000,
    IO_SDK2_GUI_PIN = 0x100000,
    IO_HOST_CONTROL = 0x200000,
    IO_POLYPHONIC = 0x400000,
    IO_POLYPHONIC_GATE = 0x800000,
    IO_AUTO_CONFIGURE_PARAMETER = 0x2000000,
    IO_FLAG_0x4000000 = 0x4000000,
    IO_FLAG_0x8000000 = 0x8000000,
};

// Stored projects and module libraries of both interfaces carry these bits.
static_assert(IO_AUDIO_RATE_INPUT == 0x1);
static_assert(IO_IGNORE_PATCH_CHANGE == 0x2);
static_assert(IO_AUTORENAME == 0x4);
static_assert(IO_AUTODUPLICATE == 0x8);
static_assert(IO_FILENAME == 0x10);
static_assert(IO_FLAG_0x20 == 0x20);
static_assert(IO_VARIABLE_COUNT == 0x40);
static_assert(IO_ADDER_INPUT == 0x80);
static_assert(IO_PRIVATE == 0x100);
static_assert(IO_LINEAR_INPUT == 0x200);
static_assert(IO_UI_COMMUNICATION == 0x400);
static_assert(IO_AUTO_ENUM_LIST == 0x800);
static_assert(IO_FLAG_0x1000 == 0x1000);
static_assert(IO_NO_AUTOMATION == 0x2000);
static_assert(IO_FLAG_0x4000 == 0x4000);
static_assert(IO_UI_AND_DSP == 0x8000);
static_assert(IO_PATCH_STORE == 0x10000);
static_assert(IO_FLAG_0x20000 == 0x20000);
static_assert(IO_MINIMISED == 0x40000);
static_assert(IO_CONTAINER_PLUG == 0x80000);
static_assert(IO_SDK2_GUI_PIN == 0x100000);
static_assert(IO_HOST_CONTROL == 0x200000);
static_assert(IO_POLYPHONIC == 0x400000);
static_assert(IO_POLYPHONIC_GATE == 0x800000);
static_assert(IO_AUTO_CONFIGURE_PARAMETER == 0x2000000);
static_assert(IO_FLAG_0x4000000 == 0x4000000);
static_assert(IO_FLAG_0x8000000 == 0x8000000);

// One pin of a static module-description record. Null texts count as empty;
// the note "{FT_SHORT_NAME}" or "{FT_ENUM_LIST}" binds the pin to that field.
struct InternalPin
{
    const wchar_t* name;
    int32_t direction;
    int32_t datatype;
    const wchar_t* defaultText;
    const wchar_t* metadata;
    uint32_t flags;
    const wchar_t* note;
};

// One pin as the module-description XML gives it.
struct XmlPin
{
    uint32_t flags = 0;
    int32_t direction = 0;
    int32_t datatype = 0;
    std::wstring name;
    std::wstring defaultText;
    std::wstring metadata;
    std::wstring hostControlName;
};

class InterfaceObject : public IPlugDescriptionDecorator, public ArchiveObject
{
public:
    static const ArchiveClass kArchiveClass;

    // Every constructor marks an audio input (DT_FSAMPLE, DR_IN) without
    // IO_LINEAR_INPUT as IO_AUDIO_RATE_INPUT.
    // Built-in pin lists. A host-control pin (IO_HOST_CONTROL) finds its
    // host control by its name. The addresses point into one module instance.
    InterfaceObject(void* valueVariable, const wchar_t* name, int32_t direction, int32_t datatype,
                    const wchar_t* defaultText, const wchar_t* metadata = nullptr, uint32_t flags = 0,
                    const wchar_t* notes = nullptr, float** bufferVariable = nullptr);
    InterfaceObject(int32_t pinId, const InternalPin& pin);
    InterfaceObject(int32_t pinId, const XmlPin& pin);
    // Empty (texts empty, pin id -1): what the archive creates by class name.
    InterfaceObject();
    static ArchiveObject* CreateObject();

    // --- ArchiveObject ---
    // Reads the record; the host control is a name up to document version
    // 120259. On a storing archive the first read throws.
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- IPlugDescriptionDecorator ---
    bool testPinRule0(IPlug* plug) const override;
    bool isAutoRenameActive(IPlug* plug) const override;
    bool testPinRule2(IPlug* plug) const override;
    bool isEmptyAutoDuplicate(IPlug* plug) const override;
    bool reservedFlagA(IPlug*) const override { return false; }
    bool testPinRule5(IPlug* plug) const override;
    bool isIgnorePatchChange(IPlug*) const override { return has(IO_IGNORE_PATCH_CHANGE); }
    bool testPinRule7(IPlug* plug) const override;
    bool isFilename(IPlug*) const override { return has(IO_FILENAME); }
    bool isSpareAutoDuplicate(IPlug* plug) const override;
    bool hasFlag0x40(IPlug*) const override { return has(IO_VARIABLE_COUNT); }
    bool isAutoRename(IPlug*) const override { return has(IO_AUTORENAME); }
    bool isParameterPin(IPlug*) const override { return has(IO_UI_AND_DSP) || has(IO_PATCH_STORE); }
    bool isHostControl(IPlug*) const override { return has(IO_HOST_CONTROL); }
    bool isPolyphonic(IPlug*) const override { return has(IO_POLYPHONIC); }
    bool isPolyphonicGate(IPlug*) const override { return has(IO_POLYPHONIC_GATE); }
    bool hasFlag0x4000000(IPlug*) const override { return has(IO_FLAG_0x4000000); }
    int32_t getParameterId(IPlug*) const override { return parameterId_; }
    int32_t getParameterField(IPlug*) const override { return parameterField_; }
    int32_t getHostControlId(IPlug*) const override { return hostControl_; }
    bool hasFlag0x400(IPlug*) const override { return has(IO_UI_COMMUNICATION); }
    bool hasFlag0x100000(IPlug*) const override { return has(IO_SDK2_GUI_PIN); }
    bool hasFlags0x8400(IPlug*) const override { return has(IO_UI_AND_DSP) && has(IO_UI_COMMUNICATION); }
    bool isMinimised(IPlug*) const override { return has(IO_MINIMISED); }
    bool isAutoConfigureParameter(IPlug*) const override { return has(IO_AUTO_CONFIGURE_PARAMETER); }
    bool reservedFlagB(IPlug*) const override { return false; }
    bool reservedFlagC(IPlug*) const override { return false; }
    bool hasFlag0x20(IPlug*) const override { return has(IO_FLAG_0x20); }
    bool hasFlag0x8000000(IPlug*) const override { return has(IO_FLAG_0x8000000); }
    bool isAutoDuplicate(IPlug*) const override { return has(IO_AUTODUPLICATE); }
    bool lacksFlag0x4000(IPlug*) const override { return !has(IO_FLAG_0x4000); }
    bool isPrivate(IPlug*) const override { return has(IO_PRIVATE); }
    bool isAutoEnumList(IPlug* plug) const override;
    int32_t reservedValueA(IPlug*) const override { return 0; }
    int32_t reservedValueB(IPlug*) const override { return 0; }
    std::wstring getValueText(IPlug* plug) const override;
    std::wstring getName(IPlug*) const override { return name_; }
    int32_t getDatatype(IPlug*) const override { return datatype_; }
    std::wstring getNotes(IPlug*) const override { return notes_; }
    std::wstring getFileExtension(IPlug* plug) const override;
    std::wstring getDefault(IPlug*) const override { return defaultText_; }
    std::wstring getMetaData(IPlug*) const override { return metadata_; }
    int32_t getDirection(IPlug*) const override { return direction_; }
    int32_t getDspPlugNumber(IPlug* plug) const override;
    std::wstring getNotesAlias(IPlug*) const override { return notes_; }
    std::array<double, 4> getRange(IPlug*) const override;
    std::wstring getUnits(IPlug* plug) const override;
    // Add a decorator to the plug's chain when the text or id differs from
    // this description's own.
    void setDefault(IPlug* plug, const std::wstring& text) override;
    void setDefaultQuiet(IPlug* plug, const std::wstring& text) override;
    void setName(IPlug* plug, const std::wstring& text) override;
    void reservedHookA(IPlug*, int32_t) override {}
    void reservedHookB(IPlug*, int32_t) override {}
    void OnWireAdded(IPlug*, CLine2*) override {}
    void OnDisconnectAll(IPlug*) override {}
    void OnRelease(IPlug*) override {}
    void ReleaseChain(IPlug*) override {}
    void OnActivate(IPlug*, int32_t) override {}
    void reservedHookC(IPlug*, int32_t) override {}
    void reservedHookD(IPlug*, int32_t) override {}
    void reservedHookE(IPlug*) override {}
    void reservedHookF(IPlug*, int32_t, int32_t) override {}
    void OnConnectGui(IPlug*) override {}
    int32_t getPinId(IPlug*) const override { return pinId_; }
    void setPinId(IPlug* plug, int32_t id) override;
    void* getGuiVariable(IPlug*) const override { return nullptr; }
    void* getGuiLink(IPlug*) const override { return nullptr; }
    ArchiveObject* getCObject() override { return this; }
    int32_t getPriority() const override { return 100; }
    IPlugDescriptionDecorator* getDecorated() const override { return nullptr; }
    void setDecorated(IPlugDescriptionDecorator*) override {}

    // --- own virtual operations ---
    // One empty list shared by every description of the process.
    virtual const std::vector<std::wstring>& getSharedEmptyList() const;
    virtual void reservedHookG(IPlug*, int32_t, int32_t) {}
    virtual void reservedHookH(IPlug*, int32_t) {}
    virtual void reservedHookI(IPlug*, int32_t) {}
    virtual int32_t getVersion() const { return 100; }

    // --- plain accessors (no plug needed) ---
    const std::wstring& nameRef() const { return name_; }
    const std::wstring& metaDataRef() const { return metadata_; }
    void* getVariableAddress() const { return valueVariable_; }
    float** getBufferVariable() const { return bufferVariable_; }
    int32_t direction() const { return direction_; }
    int32_t datatype() const { return datatype_; }
    int32_t pinId() const { return pinId_; }
    uint32_t flags() const { return flags_; }
    // Polyphony passes through every pin but a linear input.
    bool passesPolyphony() const { return !has(IO_LINEAR_INPUT); }

    // For module descriptions and the XML reader while they build a pin.
    void setFlags(uint32_t flags) { flags_ = flags; }
    void setParameterId(int32_t id) { parameterId_ = id; }
    void setParameterField(int32_t field) { parameterField_ = field; }
    void assignPinId(int32_t id) { pinId_ = id; }
    // A description kept beyond the instance it came from forgets its
    // addresses (both point into that instance).
    void clearVariableAddress()
    {
        valueVariable_ = nullptr;
        bufferVariable_ = nullptr;
    }

private:
    bool has(uint32_t bit) const { return (flags_ & bit) != 0; }
    void applyAudioInputRule();

    float** bufferVariable_ = nullptr;
    int32_t direction_ = 0;
    std::wstring notes_;
    std::wstring name_;
    std::wstring defaultText_;
    std::wstring metadata_;
    uint32_t flags_ = 0;
    int32_t datatype_ = 0;
    void* valueVariable_ = nullptr;
    int32_t pinId_ = -1;
    int32_t parameterId_ = -1;
    int32_t parameterField_ = 0;
    int32_t hostControl_ = -1;
};

// Reads an object of class "InterfaceObject" by the archive's object tags
// (null stays possible). Throws ArchiveException on anything else.
Archive& operator>>(Archive& ar, InterfaceObject*& description);

} // namespace qx
