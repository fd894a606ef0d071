#pragma once
// Document plugs: the pins through which wires join modules. A plug answers
// every question about itself through its description chain (decorators
// around a pin description), keeps its wires, and carries the GUI value of
// GUI plugs. CPlugIO4 is a plug of a container boundary, mirrored by a pair
// on the other side. GUI thread only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/engine/graph/notifier.h"
#include "qx_vst/engine/description/plug_description_iplug.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/archive/archive_object.h"

namespace qx {

class CUG;
class CLine2;
class InterfaceObject;

// Plug event codes that travel along wires.
enum PlugEvent : int
{
    PLUG_EVENT_CONNECTED = 27,
    PLUG_EVENT_UPDATE = 54,
};

// Archive versions of the plug records.
constexpr int32_t kLastVersionWithWireLists = 119079;

class CPlug4 : public IPlug, public ArchiveObject, public Notifier, public LoadedNode
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CPlug4(); }

    CPlug4() = default;
    CPlug4(CUG* owner, IPlugDescriptionDecorator* chainHead) : chain_(chainHead), owner_(owner) {}
    // Deletes its wires, tells its listeners (NOTIFY_GOING_AWAY), releases its chain.
    ~CPlug4() override;

    // --- ArchiveObject ---
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- LoadedNode ---
    void DiscardLinks() override;

    // --- IPlug (what the description rules ask) ---
    IPlugDescriptionDecorator* getDescription() const override { return chain_; }
    void AddDecorator(IPlugDescriptionDecorator* decorator) override;
    void RemoveDecorator(IPlugDescriptionDecorator* decorator) override;
    bool getLocalFlag() const override { return marked_; }
    int32_t getWireCount() const override { return (int32_t)wires_.size(); }
    bool isWiredToDspModule() const override { return hasDspPeer(); }
    bool isOwnerContainerOptionSet() const override { return false; }
    int32_t getOwnerDspPlugNumber() const override;
    std::wstring getEffectiveMetaData() override { return chain_->getMetaData(this); }
    void OnDefaultChanged(bool notifyOwner) override;
    void OnNameChanged(const std::wstring& name) override;

    // --- plug operations (those the boundary plug answers differently are virtual) ---
    bool canAcceptWire() { return chain_->testPinRule2(this); }
    virtual bool isRemovableSpare() { return chain_->isSpareAutoDuplicate(this); }
    virtual bool isSpareAutoDuplicate() { return chain_->isSpareAutoDuplicate(this); }
    virtual bool hasFlag0x40() { return chain_->hasFlag0x40(this); }
    bool isAutoRename() { return chain_->isAutoRename(this); }
    bool isParameterPlug() { return chain_->isParameterPin(this); }
    bool isHostControlPlug() { return chain_->isHostControl(this); }
    bool isPolyphonic() { return chain_->isPolyphonic(this); }
    int32_t getParameterId() { return chain_->getParameterId(this); }
    int32_t getHostControlId() { return chain_->getHostControlId(this); }
    virtual bool isGuiPlug() { return chain_->hasFlag0x400(this); }
    bool isSdk2Plug() { return chain_->hasFlag0x100000(this); }
    bool isUiAndDsp() { return chain_->hasFlags0x8400(this); }
    bool isAutoConfigureParameter() { return chain_->isAutoConfigureParameter(this); }
    virtual bool isIoPlug() { return false; }
    virtual bool isIoPairIdle() { return false; }
    bool hasFlag0x20() { return chain_->hasFlag0x20(this); }
    bool isMarked() const { return marked_; }
    // Hidden in the structure view.
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    void setMarked(bool marked) { marked_ = marked; }
    virtual bool isAutoDuplicate() { return chain_->isAutoDuplicate(this); }
    bool lacksFlag0x4000() { return chain_->lacksFlag0x4000(this); }
    bool isAutoEnumList() { return chain_->isAutoEnumList(this); }
    bool isConnectedTo(const CPlug4* plug) const;
    CUG* getOwner() const { return owner_; }
    void setOwner(CUG* owner) { owner_ = owner; }
    CPlug4* getFirstPeer() const;
    std::wstring getValueText() { return chain_->getValueText(this); }
    std::wstring getName() { return chain_->getName(this); }
    virtual int32_t getDatatype() { return chain_->getDatatype(this); }
    virtual std::wstring getOwnerText() { return chain_->getFileExtension(this); }
    bool hasDspPeer() const;
    std::wstring getDefault() { return chain_->getDefault(this); }
    virtual std::wstring getEnumList();
    virtual int32_t getDirection() { return chain_->getDirection(this); }
    virtual std::array<double, 4> getRange() { return chain_->getRange(this); }
    const std::vector<CLine2*>& getWires() const { return wires_; }
    void setValueText(const std::wstring& text);
    void setDefault(const std::wstring& text);
    virtual void setName(const std::wstring& text) { chain_->setName(this, text); }
    virtual void AddWire(CLine2* wire);
    // Called by the owner just before the plug leaves it.
    virtual void OnRemove() {}
    virtual void Activate(bool fromArchive);
    void RemoveWire(CLine2* wire);
    void OnWireRemoved(CLine2* wire);
    void DisconnectWires();
    virtual void PropagateIn(CPlug4* origin, int code);
    virtual void PropagateOut(CPlug4* origin, int code);
    // A new plug for the same pin (not yet added to the owner).
    CPlug4* Duplicate();
    int32_t getId() { return chain_->getPinId(this); }
    void setId(int32_t id) { chain_->setPinId(this, id); }
    virtual CPlug4* findInDirection(int32_t direction);
    virtual void* getVariable();
    virtual void* getControl() { return chain_->getGuiLink(this); }
    // The innermost element of the chain (the pin description).
    IPlugDescriptionDecorator* getInnermost() const;
    // Puts the module description's current pin in place of the archived one.
    void RelinkDescription();

    // For loaders and writers of wires.
    void appendWireForLoad(CLine2* wire) { wires_.push_back(wire); }
    // Off the list and nothing else: a wire the loader leaves out.
    void forgetWireForLoad(CLine2* wire) { std::erase(wires_, wire); }

protected:
    void readBody(Archive& ar);

    IPlugDescriptionDecorator* chain_ = nullptr;
    CUG* owner_ = nullptr;
    std::vector<CLine2*> wires_;
    bool marked_ = false;
    bool hidden_ = false;
};

// Added by a module GUI of the older interface while it runs; behaves as CPlug4.
class CPlugSdk2Dynamic : public CPlug4
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CPlugSdk2Dynamic(); }
    using CPlug4::CPlug4;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
};

class CPlugIO4 : public CPlug4
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CPlugIO4(); }
    using CPlug4::CPlug4;
    ~CPlugIO4() override;

    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    void DiscardLinks() override;

    bool isRemovableSpare() override;
    bool isSpareAutoDuplicate() override { return isRemovableSpare(); }
    bool hasFlag0x40() override { return true; }
    bool isGuiPlug() override;
    bool isIoPlug() override { return true; }
    bool isIoPairIdle() override { return !pair_ || !pair_->hasDspPeer(); }
    bool isAutoDuplicate() override { return true; }
    int32_t getDatatype() override { return datatype_; }
    std::wstring getOwnerText() override;
    std::wstring getEnumList() override;
    int32_t getDirection() override { return direction_; }
    std::array<double, 4> getRange() override;
    void setName(const std::wstring& text) override;
    void AddWire(CLine2* wire) override;
    void OnRemove() override;
    void PropagateIn(CPlug4* origin, int code) override;
    void PropagateOut(CPlug4* origin, int code) override;
    CPlug4* findInDirection(int32_t direction) override;
    void* getVariable() override;
    void* getControl() override { return nullptr; }

    CPlugIO4* getPair() const { return pair_; }
    // Both sides point at each other (or, with null, neither does).
    void setPair(CPlugIO4* pair);
    void setDirection(int32_t direction) { direction_ = direction; }
    void setDatatype(int32_t datatype) { datatype_ = datatype; }

private:
    CPlugIO4* pair_ = nullptr;
    int32_t direction_ = 0;
    int32_t datatype_ = DT_FSAMPLE;
};

// The connection check of interactive wiring: false with the reason in message.
bool CanConnect(CPlug4* first, CPlug4* second, std::wstring& message);

// The order of plugs in a module: non-IO first; then GUI before DSP unless the
// module is described from its unit generator; then by pin id.
bool PlugOrderLess(CPlug4* a, CPlug4* b);

} // namespace qx
