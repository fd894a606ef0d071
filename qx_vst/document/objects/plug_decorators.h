#pragma once
// The archived forms of a plug's description chain: the plain decorator, the
// name, default and pin-id decorators, the decorator of older-interface pins
// and the self-contained description of plugs added at run time. Each
// decorator reads its inner link first, then its own fields. Owned by the
// plug whose chain holds them. GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/engine/description/plug_description_decorators.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/archive/archive_object.h"

namespace qx {

class CPlug4;
class generic_control;
class generic_feature;

// Archive version from which the older-interface decorator stores its parameter id.
constexpr int32_t kFirstVersionWithSdk2ParameterId = 111380;

// Reads the inner link of a decorator record (a description of any kind).
IPlugDescriptionDecorator* ReadDescriptionLink(Archive& ar);

class DocPlugDescriptionDecorator : public PlugDescriptionDecorator, public ArchiveObject, public LoadedNode
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new DocPlugDescriptionDecorator(); }
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    ArchiveObject* getCObject() override { return this; }
    void DiscardLinks() override { setDecorated(nullptr); }
};

class DocDecoratorNamable : public Plug_decorator_namable, public ArchiveObject, public LoadedNode
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new DocDecoratorNamable(); }
    DocDecoratorNamable() : Plug_decorator_namable(std::wstring()) {}
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    ArchiveObject* getCObject() override { return this; }
    void DiscardLinks() override { setDecorated(nullptr); }
};

class DocDecoratorDefault : public Plug_decorator_default, public ArchiveObject, public LoadedNode
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new DocDecoratorDefault(); }
    DocDecoratorDefault() : Plug_decorator_default(std::wstring()) {}
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    ArchiveObject* getCObject() override { return this; }
    void DiscardLinks() override { setDecorated(nullptr); }
    // Applies the default to the plug's GUI value, then passes activation on.
    void OnActivate(IPlug* plug, int32_t active) override;
};

class DocDecoratorAutoduplicate : public Plug_decorator_autoduplicate, public ArchiveObject, public LoadedNode
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new DocDecoratorAutoduplicate(-1); }
    using Plug_decorator_autoduplicate::Plug_decorator_autoduplicate;
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    ArchiveObject* getCObject() override { return this; }
    void DiscardLinks() override { setDecorated(nullptr); }
};

// Pins of older-interface module libraries: the GUI value objects of the
// plug (a value for outputs, a control for inputs, made at activation) and
// the parameter id a duplicated parameter plug was given.
class Plug_decorator_sdk2 : public PlugDescriptionDecorator, public ArchiveObject, public LoadedNode
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Plug_decorator_sdk2(); }
    ~Plug_decorator_sdk2() override;
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    ArchiveObject* getCObject() override { return this; }
    void DiscardLinks() override;

    int32_t getPriority() const override { return 30; }
    int32_t getParameterId(IPlug* plug) const override;
    std::wstring getValueText(IPlug* plug) const override;
    void OnActivate(IPlug* plug, int32_t active) override;
    void* getGuiVariable(IPlug*) const override { return value_; }
    void* getGuiLink(IPlug*) const override { return control_; }

    // What the owning module supplies from getPlugFeature: its own objects,
    // which the decorator uses and never deletes.
    void supplyValue(generic_feature* value) { value_ = value; }
    void supplyControl(generic_control* control) { control_ = control; }
    // The module's members are going: they are no longer used. Objects the
    // decorator made itself stay (it deletes them).
    void forgetSupplied()
    {
        if (!ownsObjects_)
            value_ = nullptr, control_ = nullptr;
    }

    void setOwnParameterId(int32_t id) { parameterId_ = id; }
    int32_t getOwnParameterId() const { return parameterId_; }
    // Binds the plug's GUI object to the values along its wires (below).
    void LinkGuiValue(CPlug4* plug);
    generic_feature* getValueObject() const { return value_; }
    generic_control* getControlObject() const { return control_; }

private:
    generic_feature* value_ = nullptr;
    generic_control* control_ = nullptr;
    bool ownsObjects_ = false;
    bool mapped_ = false; // handed to the patch manager's plug mappers
    int32_t parameterId_ = -1;
};

// The value-binding decorator in a plug's chain, or null.
Plug_decorator_sdk2* FindSdk2Decorator(CPlug4* plug);

// What the document object of a hosted VST plug-in module tells the names
// of its plugs by: the hosted plug-in's own pin labels, or "Input" and
// "Output" while no plug-in is loaded.
class IVstPinLabels
{
public:
    virtual ~IVstPinLabels() = default;
    virtual std::wstring getPinLabel(IPlug* plug) const = 0;
};

// Names the pins of a hosted VST plug-in module after its owner's labels;
// "Input"/"Output" by direction while the owner gives none. Archived as a
// plain decorator record.
class Plug_decorator_vst : public PlugDescriptionDecorator, public ArchiveObject, public LoadedNode
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Plug_decorator_vst(); }
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    ArchiveObject* getCObject() override { return this; }
    void DiscardLinks() override { setDecorated(nullptr); }

    int32_t getPriority() const override { return 20; }
    std::wstring getName(IPlug* plug) const override;
};

// The whole description of a plug a module added at run time (no inner link).
class PlugDescriptionSelfContained : public IPlugDescriptionDecorator, public ArchiveObject, public LoadedNode
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new PlugDescriptionSelfContained(); }
    PlugDescriptionSelfContained() = default;
    PlugDescriptionSelfContained(int32_t id, const std::wstring& name, int32_t datatype, int32_t direction,
                                 bool hidden)
        : pinId_(id), hidden_(hidden), name_(name), datatype_(datatype), direction_(direction)
    {
    }
    // Loaded and stored.
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    void DiscardLinks() override {}

    bool testPinRule0(IPlug* plug) const override;
    bool isAutoRenameActive(IPlug*) const override { return false; }
    bool testPinRule2(IPlug*) const override { return true; }
    bool isEmptyAutoDuplicate(IPlug*) const override { return false; }
    bool reservedFlagA(IPlug*) const override { return false; }
    bool testPinRule5(IPlug*) const override { return false; }
    bool isIgnorePatchChange(IPlug*) const override { return false; }
    bool testPinRule7(IPlug*) const override { return !hidden_; }
    bool isFilename(IPlug*) const override { return false; }
    bool isSpareAutoDuplicate(IPlug*) const override { return false; }
    bool hasFlag0x40(IPlug*) const override { return false; }
    bool isAutoRename(IPlug*) const override { return false; }
    bool isParameterPin(IPlug*) const override { return false; }
    bool isHostControl(IPlug*) const override { return false; }
    bool isPolyphonic(IPlug*) const override { return false; }
    bool isPolyphonicGate(IPlug*) const override { return false; }
    bool hasFlag0x4000000(IPlug*) const override { return false; }
    int32_t getParameterId(IPlug*) const override { return -1; }
    int32_t getParameterField(IPlug*) const override { return -1; }
    int32_t getHostControlId(IPlug*) const override { return -1; }
    bool hasFlag0x400(IPlug*) const override { return true; }
    bool hasFlag0x100000(IPlug*) const override { return true; }
    bool hasFlags0x8400(IPlug*) const override { return false; }
    bool isMinimised(IPlug*) const override { return hidden_; }
    bool isAutoConfigureParameter(IPlug*) const override { return false; }
    bool reservedFlagB(IPlug*) const override { return false; }
    bool reservedFlagC(IPlug*) const override { return false; }
    bool hasFlag0x20(IPlug*) const override { return false; }
    bool hasFlag0x8000000(IPlug*) const override { return false; }
    bool isAutoDuplicate(IPlug*) const override { return false; }
    bool lacksFlag0x4000(IPlug*) const override { return false; }
    bool isPrivate(IPlug*) const override { return false; }
    bool isAutoEnumList(IPlug*) const override { return false; }
    int32_t reservedValueA(IPlug*) const override { return 0; }
    int32_t reservedValueB(IPlug*) const override { return 0; }
    std::wstring getValueText(IPlug*) const override { return {}; }
    std::wstring getName(IPlug*) const override { return name_; }
    int32_t getDatatype(IPlug*) const override { return datatype_; }
    std::wstring getNotes(IPlug*) const override { return {}; }
    std::wstring getFileExtension(IPlug*) const override { return {}; }
    std::wstring getDefault(IPlug*) const override { return {}; }
    std::wstring getMetaData(IPlug*) const override { return {}; }
    int32_t getDirection(IPlug*) const override { return direction_; }
    int32_t getDspPlugNumber(IPlug*) const override { return 0; }
    std::wstring getNotesAlias(IPlug*) const override { return {}; }
    std::array<double, 4> getRange(IPlug*) const override { return {10, 0, 10, 0}; }
    std::wstring getUnits(IPlug*) const override { return {}; }
    void setDefault(IPlug* plug, const std::wstring& text) override;
    void setDefaultQuiet(IPlug* plug, const std::wstring& text) override;
    void setName(IPlug*, const std::wstring& text) override { name_ = text; }
    void reservedHookA(IPlug*, int32_t) override {}
    void reservedHookB(IPlug*, int32_t) override {}
    void OnWireAdded(IPlug*, CLine2*) override {}
    void OnDisconnectAll(IPlug*) override {}
    void OnRelease(IPlug*) override {}
    void ReleaseChain(IPlug*) override { delete this; }
    void OnActivate(IPlug*, int32_t) override {}
    void reservedHookC(IPlug*, int32_t) override {}
    void reservedHookD(IPlug*, int32_t) override {}
    void reservedHookE(IPlug*) override {}
    void reservedHookF(IPlug*, int32_t, int32_t) override {}
    void OnConnectGui(IPlug*) override {}
    int32_t getPinId(IPlug*) const override { return pinId_; }
    void setPinId(IPlug*, int32_t id) override { pinId_ = id; }
    void* getGuiVariable(IPlug*) const override { return nullptr; }
    void* getGuiLink(IPlug*) const override { return nullptr; }
    ArchiveObject* getCObject() override { return this; }
    int32_t getPriority() const override { return 100; }
    IPlugDescriptionDecorator* getDecorated() const override { return nullptr; }
    void setDecorated(IPlugDescriptionDecorator*) override {}

private:
    int32_t pinId_ = -1;
    bool hidden_ = false;
    std::wstring name_;
    int32_t datatype_ = DT_FLOAT;
    int32_t direction_ = 0;
};

// Sets a plug's GUI value from its default text (GUI plugs only): parsed
// into the value object of an older-interface plug, else announced to the
// module's container with code 57.
void ApplyDefaultToGuiValue(IPlug* plug);

} // namespace qx
