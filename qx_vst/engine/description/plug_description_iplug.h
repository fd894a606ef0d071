#pragma once
// What a pin description asks of the document plug it describes. The
// document's plugs implement it; the description queries of the plug go to
// the head of its chain with the plug itself as argument, so the outermost
// decorator that overrides a query decides it. GUI thread.
#include <cstdint>
#include <string>

#include "qx_vst/engine/description/plug_description.h"

namespace qx {

class IPlug
{
public:
    virtual ~IPlug() = default;

    // Head of the description chain (never null while the plug lives).
    virtual IPlugDescriptionDecorator* getDescription() const = 0;
    // Takes ownership; inserts by priority (see InsertIntoChain).
    virtual void AddDecorator(IPlugDescriptionDecorator* decorator) = 0;
    // Unlinks and deletes the decorator; the innermost description stays.
    virtual void RemoveDecorator(IPlugDescriptionDecorator* decorator) = 0;

    // Document state the description rules read.
    virtual bool getLocalFlag() const = 0;
    virtual int32_t getWireCount() const = 0;
    virtual bool isWiredToDspModule() const = 0;
    // The option flag of the container that owns the plug's module.
    virtual bool isOwnerContainerOptionSet() const = 0;
    // The number of the owner's DSP plug that matches this plug.
    virtual int32_t getOwnerDspPlugNumber() const = 0;
    virtual std::wstring getEffectiveMetaData() = 0;

    // Told when a decorator changed the plug's default (notifyOwner false for
    // the quiet form) or its name.
    virtual void OnDefaultChanged(bool /*notifyOwner*/) {}
    virtual void OnNameChanged(const std::wstring& /*name*/) {}

    // Description queries through the whole chain.
    int32_t getDatatype() { return getDescription()->getDatatype(this); }
    int32_t getDirection() { return getDescription()->getDirection(this); }
    bool isSdk2Plug() { return getDescription()->hasFlag0x100000(this); }
    bool isGuiPlug() { return getDescription()->hasFlag0x400(this); }
    bool isFilename() { return getDescription()->isFilename(this); }
    bool isAutoRename() { return getDescription()->isAutoRename(this); }
    bool isAutoDuplicate() { return getDescription()->isAutoDuplicate(this); }
    bool isSpareAutoDuplicate() { return getDescription()->isSpareAutoDuplicate(this); }
    bool isMinimised() { return getDescription()->isMinimised(this); }
    bool isPrivate() { return getDescription()->isPrivate(this); }
    bool hasFlags0x8400() { return getDescription()->hasFlags0x8400(this); }
    std::wstring getDefaultText() { return getDescription()->getDefault(this); }
};

} // namespace qx
