/*
 * Supplies the forwarding half of a description chain: a query enters at the head and moves inward
 * until an element overrides it or the innermost description answers. Subclasses override just
 * what they refine for one plug. The same links serve InsertIntoChain and RemoveFromChain, which
 * keep the order by priority and use a null getDecorated to recognise the innermost description.
 * An element needs an inner one before it can be queried.
 */
#pragma once
// Base of the decorators of a plug's description chain: passes every query
// to its inner element. The plug that holds the chain owns its decorators; a
// decorator never deletes its inner element. GUI thread.
#include "qx_vst/engine/description/plug_description.h"

namespace qx {

class PlugDescriptionDecorator : public IPlugDescriptionDecorator
{
public:
    // The inner element may be left null because InsertIntoChain links it later. Until then just
    // ReleaseChain, getPriority, getDecorated and setDecorated may be called; the forwarding
    // methods use inner_ without a check.
    explicit PlugDescriptionDecorator(IPlugDescriptionDecorator* inner = nullptr) : inner_(inner) {}

    // The plug is passed on unchanged, not this decorator. An inner element that calls one of its
    // own methods gets its own answer, without the refinements of the elements outside it; to see
    // those it has to go through the plug.
    bool testPinRule0(IPlug* p) const override { return inner_->testPinRule0(p); }
    bool isAutoRenameActive(IPlug* p) const override { return inner_->isAutoRenameActive(p); }
    bool testPinRule2(IPlug* p) const override { return inner_->testPinRule2(p); }
    bool isEmptyAutoDuplicate(IPlug* p) const override { return inner_->isEmptyAutoDuplicate(p); }
    bool reservedFlagA(IPlug* p) const override { return inner_->reservedFlagA(p); }
    bool testPinRule5(IPlug* p) const override { return inner_->testPinRule5(p); }
    bool isIgnorePatchChange(IPlug* p) const override { return inner_->isIgnorePatchChange(p); }
    bool testPinRule7(IPlug* p) const override { return inner_->testPinRule7(p); }
    bool isFilename(IPlug* p) const override { return inner_->isFilename(p); }
    bool isSpareAutoDuplicate(IPlug* p) const override { return inner_->isSpareAutoDuplicate(p); }
    bool hasFlag0x40(IPlug* p) const override { return inner_->hasFlag0x40(p); }
    bool isAutoRename(IPlug* p) const override { return inner_->isAutoRename(p); }
    bool isParameterPin(IPlug* p) const override { return inner_->isParameterPin(p); }
    bool isHostControl(IPlug* p) const override { return inner_->isHostControl(p); }
    bool isPolyphonic(IPlug* p) const override { return inner_->isPolyphonic(p); }
    bool isPolyphonicGate(IPlug* p) const override { return inner_->isPolyphonicGate(p); }
    bool hasFlag0x4000000(IPlug* p) const override { return inner_->hasFlag0x4000000(p); }
    int32_t getParameterId(IPlug* p) const override { return inner_->getParameterId(p); }
    int32_t getParameterField(IPlug* p) const override { return inner_->getParameterField(p); }
    int32_t getHostControlId(IPlug* p) const override { return inner_->getHostControlId(p); }
    bool hasFlag0x400(IPlug* p) const override { return inner_->hasFlag0x400(p); }
    bool hasFlag0x100000(IPlug* p) const override { return inner_->hasFlag0x100000(p); }
    // The innermost description demands both bits, 0x8000 and 0x400; a pin with flags 0x8000 alone
    // gives false. isParameterPin, by contrast, accepts either of its two bits.
    bool hasFlags0x8400(IPlug* p) const override { return inner_->hasFlags0x8400(p); }
    bool isMinimised(IPlug* p) const override { return inner_->isMinimised(p); }
    bool isAutoConfigureParameter(IPlug* p) const override { return inner_->isAutoConfigureParameter(p); }
    bool reservedFlagB(IPlug* p) const override { return inner_->reservedFlagB(p); }
    bool reservedFlagC(IPlug* p) const override { return inner_->reservedFlagC(p); }
    bool hasFlag0x20(IPlug* p) const override { return inner_->hasFlag0x20(p); }
    bool hasFlag0x8000000(IPlug* p) const override { return inner_->hasFlag0x8000000(p); }
    bool isAutoDuplicate(IPlug* p) const override { return inner_->isAutoDuplicate(p); }
    // The sense is inverted: true means the bit is clear, so a pin with flags 0 answers true.
    bool lacksFlag0x4000(IPlug* p) const override { return inner_->lacksFlag0x4000(p); }
    bool isPrivate(IPlug* p) const override { return inner_->isPrivate(p); }
    bool isAutoEnumList(IPlug* p) const override { return inner_->isAutoEnumList(p); }
    int32_t reservedValueA(IPlug* p) const override { return inner_->reservedValueA(p); }
    int32_t reservedValueB(IPlug* p) const override { return inner_->reservedValueB(p); }
    std::wstring getValueText(IPlug* p) const override { return inner_->getValueText(p); }
    std::wstring getName(IPlug* p) const override { return inner_->getName(p); }
    int32_t getDatatype(IPlug* p) const override { return inner_->getDatatype(p); }
    std::wstring getNotes(IPlug* p) const override { return inner_->getNotes(p); }
    std::wstring getFileExtension(IPlug* p) const override { return inner_->getFileExtension(p); }
    std::wstring getDefault(IPlug* p) const override { return inner_->getDefault(p); }
    std::wstring getMetaData(IPlug* p) const override { return inner_->getMetaData(p); }
    int32_t getDirection(IPlug* p) const override { return inner_->getDirection(p); }
    int32_t getDspPlugNumber(IPlug* p) const override { return inner_->getDspPlugNumber(p); }
    // Forwarded separately from getNotes, although InterfaceObject returns the same text for both.
    // A subclass that replaces the notes must override both to keep them equal.
    std::wstring getNotesAlias(IPlug* p) const override { return inner_->getNotesAlias(p); }
    std::array<double, 4> getRange(IPlug* p) const override { return inner_->getRange(p); }
    std::wstring getUnits(IPlug* p) const override { return inner_->getUnits(p); }
    // A subclass that holds its own text must override the setter along with the getter. Otherwise
    // the new text goes inward while its getter keeps returning the old one.
    void setDefault(IPlug* p, const std::wstring& t) override { inner_->setDefault(p, t); }
    void setDefaultQuiet(IPlug* p, const std::wstring& t) override { inner_->setDefaultQuiet(p, t); }
    void setName(IPlug* p, const std::wstring& t) override { inner_->setName(p, t); }
    void reservedHookA(IPlug* p, int32_t v) override { inner_->reservedHookA(p, v); }
    void reservedHookB(IPlug* p, int32_t v) override { inner_->reservedHookB(p, v); }
    // Events reach the inner decorators just by this forwarding, so an override that reacts to one
    // should still pass it on.
    void OnWireAdded(IPlug* p, CLine2* w) override { inner_->OnWireAdded(p, w); }
    void OnDisconnectAll(IPlug* p) override { inner_->OnDisconnectAll(p); }
    // Deletes nothing, unlike ReleaseChain, so the chain stays usable afterwards.
    void OnRelease(IPlug* p) override { inner_->OnRelease(p); }
    // Inward first, then this decorator deletes itself.
    void ReleaseChain(IPlug* p) override;
    void OnActivate(IPlug* p, int32_t a) override { inner_->OnActivate(p, a); }
    void reservedHookC(IPlug* p, int32_t v) override { inner_->reservedHookC(p, v); }
    void reservedHookD(IPlug* p, int32_t v) override { inner_->reservedHookD(p, v); }
    void reservedHookE(IPlug* p) override { inner_->reservedHookE(p); }
    void reservedHookF(IPlug* p, int32_t a, int32_t b) override { inner_->reservedHookF(p, a, b); }
    void OnConnectGui(IPlug* p) override { inner_->OnConnectGui(p); }
    int32_t getPinId(IPlug* p) const override { return inner_->getPinId(p); }
    void setPinId(IPlug* p, int32_t id) override { inner_->setPinId(p, id); }
    void* getGuiVariable(IPlug* p) const override { return inner_->getGuiVariable(p); }
    void* getGuiLink(IPlug* p) const override { return inner_->getGuiLink(p); }
    // Whichever element is asked, the result is the object of the innermost description, not a
    // decorator.
    ArchiveObject* getCObject() override { return inner_->getCObject(); }
    // Equal to InterfaceObject's own priority, which does no harm because the insert never
    // compares against the innermost element. Among decorators that keep 100, the first stays the
    // head and later ones go directly inside it: adding A, B and C gives A, C, B.
    int32_t getPriority() const override { return 100; }
    IPlugDescriptionDecorator* getDecorated() const override { return inner_; }
    // Changes just this link. InsertIntoChain sets the new element's link before the previous
    // one's, so the tail stays reachable, and RemoveFromChain uses it to bridge the gap before
    // deleting.
    void setDecorated(IPlugDescriptionDecorator* inner) override { inner_ = inner; }

private:
    // Not owned, so no destructor deletes it. RemoveFromChain depends on this: deleting one
    // decorator leaves everything inside it alive.
    IPlugDescriptionDecorator* inner_;
};

// Inserts a decorator into the chain starting at head, ordered by priority
// (smallest outermost): one whose priority is not below the head's goes in
// front of the first inner element of equal or greater priority, so an equal
// priority sits directly inside the head; anything else becomes the head. A
// decorator never goes inside the innermost description.
void InsertIntoChain(IPlugDescriptionDecorator*& head, IPlugDescriptionDecorator* decorator);
// Unlinks and deletes a decorator; false (nothing done) when it is not in the
// chain or is the innermost description.
bool RemoveFromChain(IPlugDescriptionDecorator*& head, IPlugDescriptionDecorator* decorator);

} // namespace qx
