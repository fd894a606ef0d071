#pragma once
// The description of one pin as a document plug sees it: a chain whose
// innermost element is the shared InterfaceObject and whose outer elements
// (decorators) refine it for one plug. Every query names the plug it is asked
// for, so rules can consult the whole chain through it. GUI thread.
#include <array>
#include <cstdint>
#include <string>

namespace qx {

class IPlug;
class ArchiveObject;
class CLine2;

class IPlugDescriptionDecorator
{
public:
    virtual ~IPlugDescriptionDecorator() = default;

    virtual bool testPinRule0(IPlug* plug) const = 0;
    virtual bool isAutoRenameActive(IPlug* plug) const = 0;
    virtual bool testPinRule2(IPlug* plug) const = 0;
    virtual bool isEmptyAutoDuplicate(IPlug* plug) const = 0;
    virtual bool reservedFlagA(IPlug* plug) const = 0;
    virtual bool testPinRule5(IPlug* plug) const = 0;
    virtual bool isIgnorePatchChange(IPlug* plug) const = 0;
    virtual bool testPinRule7(IPlug* plug) const = 0;
    virtual bool isFilename(IPlug* plug) const = 0;
    virtual bool isSpareAutoDuplicate(IPlug* plug) const = 0;
    virtual bool hasFlag0x40(IPlug* plug) const = 0;
    virtual bool isAutoRename(IPlug* plug) const = 0;
    virtual bool isParameterPin(IPlug* plug) const = 0;
    virtual bool isHostControl(IPlug* plug) const = 0;
    virtual bool isPolyphonic(IPlug* plug) const = 0;
    virtual bool isPolyphonicGate(IPlug* plug) const = 0;
    virtual bool hasFlag0x4000000(IPlug* plug) const = 0;
    virtual int32_t getParameterId(IPlug* plug) const = 0;
    virtual int32_t getParameterField(IPlug* plug) const = 0;
    virtual int32_t getHostControlId(IPlug* plug) const = 0;
    virtual bool hasFlag0x400(IPlug* plug) const = 0;
    virtual bool hasFlag0x100000(IPlug* plug) const = 0;
    virtual bool hasFlags0x8400(IPlug* plug) const = 0;
    virtual bool isMinimised(IPlug* plug) const = 0;
    virtual bool isAutoConfigureParameter(IPlug* plug) const = 0;
    virtual bool reservedFlagB(IPlug* plug) const = 0;
    virtual bool reservedFlagC(IPlug* plug) const = 0;
    virtual bool hasFlag0x20(IPlug* plug) const = 0;
    virtual bool hasFlag0x8000000(IPlug* plug) const = 0;
    virtual bool isAutoDuplicate(IPlug* plug) const = 0;
    virtual bool lacksFlag0x4000(IPlug* plug) const = 0;
    virtual bool isPrivate(IPlug* plug) const = 0;
    virtual bool isAutoEnumList(IPlug* plug) const = 0;
    virtual int32_t reservedValueA(IPlug* plug) const = 0;
    virtual int32_t reservedValueB(IPlug* plug) const = 0;
    virtual std::wstring getValueText(IPlug* plug) const = 0;
    virtual std::wstring getName(IPlug* plug) const = 0;
    virtual int32_t getDatatype(IPlug* plug) const = 0;
    virtual std::wstring getNotes(IPlug* plug) const = 0;
    virtual std::wstring getFileExtension(IPlug* plug) const = 0;
    virtual std::wstring getDefault(IPlug* plug) const = 0;
    virtual std::wstring getMetaData(IPlug* plug) const = 0;
    virtual int32_t getDirection(IPlug* plug) const = 0;
    virtual int32_t getDspPlugNumber(IPlug* plug) const = 0;
    virtual std::wstring getNotesAlias(IPlug* plug) const = 0;
    // The four range values of a "a,b,c,d" metadata; c is the upper and d the
    // lower limit of the value.
    virtual std::array<double, 4> getRange(IPlug* plug) const = 0;
    virtual std::wstring getUnits(IPlug* plug) const = 0;

    // Setters may add a decorator to the plug's chain or remove the one called.
    virtual void setDefault(IPlug* plug, const std::wstring& text) = 0;
    virtual void setDefaultQuiet(IPlug* plug, const std::wstring& text) = 0;
    virtual void setName(IPlug* plug, const std::wstring& text) = 0;
    virtual void reservedHookA(IPlug* plug, int32_t value) = 0;
    virtual void reservedHookB(IPlug* plug, int32_t value) = 0;
    virtual void OnWireAdded(IPlug* plug, CLine2* wire) = 0;
    virtual void OnDisconnectAll(IPlug* plug) = 0;
    virtual void OnRelease(IPlug* plug) = 0;
    // Sent to the head: deletes every decorator, outermost first; the
    // innermost description stays. The plug forgets the chain afterwards.
    virtual void ReleaseChain(IPlug* plug) = 0;
    virtual void OnActivate(IPlug* plug, int32_t active) = 0;
    virtual void reservedHookC(IPlug* plug, int32_t value) = 0;
    virtual void reservedHookD(IPlug* plug, int32_t value) = 0;
    virtual void reservedHookE(IPlug* plug) = 0;
    virtual void reservedHookF(IPlug* plug, int32_t a, int32_t b) = 0;
    virtual void OnConnectGui(IPlug* plug) = 0;
    virtual int32_t getPinId(IPlug* plug) const = 0;
    virtual void setPinId(IPlug* plug, int32_t id) = 0;
    virtual void* getGuiVariable(IPlug* plug) const = 0;
    virtual void* getGuiLink(IPlug* plug) const = 0;
    virtual ArchiveObject* getCObject() = 0;
    // Chains are ordered by priority, smallest outermost.
    virtual int32_t getPriority() const = 0;
    // The next element inward; null for the innermost description.
    virtual IPlugDescriptionDecorator* getDecorated() const = 0;
    // Replaces the inner element without deleting the old one.
    virtual void setDecorated(IPlugDescriptionDecorator* inner) = 0;
};

} // namespace qx
