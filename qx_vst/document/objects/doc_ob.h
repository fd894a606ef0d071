#pragma once
// Base of every object of a loaded project (modules, containers, wires): its
// module description, its parent, a selection state, the handle it shares
// with its DSP twin, observer notifications and named features. Created by
// class name while a project archive is read. GUI thread only.
#include <array>
#include <map>
#include <cstdint>
#include <string>

#include "qx_vst/document/gui/features.h"
#include "qx_vst/engine/graph/notifier.h"
#include "qx_vst/engine/values/snowflake.h"
#include "qx_vst/platform/archive/archive_object.h"

namespace qx {

class Archive;
class ArchiveClass;
class CVisualOb;
class HasGuiPins;
class CPatchManager;
class CQuillexDocBase;
class Module_Info;
class my_input_stream;

// View kinds; a rectangle-changed notification carries the kind as its data.
constexpr int32_t kViewPanel = 128;
constexpr int32_t kViewStructure = 256;

using DocRect = std::array<int32_t, 4>;  // left, top, right, bottom
using DocPoint = std::array<int32_t, 2>; // x, y

// Archive versions the document records compare with.
constexpr int32_t kVersionLoaded = 120960; // set once loading is complete
constexpr int32_t kVersionFirstWithDescriptions = 110001;

// Called from the application's timer.
class IdleClient
{
public:
    virtual ~IdleClient() = default;
    virtual bool OnIdle() { return false; }
};

// Receives the messages the DSP side addresses to the object's handle.
class ui_msg_target : public UniqueSnowflake
{
public:
    virtual void OnGuiMessage(int32_t /*id*/, my_input_stream& /*payload*/) {}
};

// Objects a loader may have to throw away half-built: forgets every pointer
// to other objects (owned or not) without deleting or telling anyone, so that
// the loader can then delete each object once.
class LoadedNode
{
public:
    virtual ~LoadedNode() = default;
    virtual void DiscardLinks() = 0;
};

// Refuses a storing archive: document records are load-only.
void RequireLoadingArchive(Archive& ar, const char* record);

class CDocOb : public ArchiveObject,
               public Notifier,
               public has_features,
               public ui_msg_target,
               public IdleClient,
               public LoadedNode
{
public:
    static const ArchiveClass kArchiveClass;

    CDocOb() = default;
    explicit CDocOb(Module_Info* description) : description_(description) {}
    // Watchers get NOTIFY_GOING_AWAY until none is left.
    ~CDocOb() override;

    // --- ArchiveObject ---
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- LoadedNode ---
    void DiscardLinks() override;

    // --- virtual operations ---
    virtual void RegisterInDocument(bool flag = true);
    virtual void Activate(bool fromArchive);
    virtual CQuillexDocBase* getDocument() const;
    virtual void OnCommand(int32_t /*view*/, int32_t /*command*/, int32_t, int32_t) {}
    virtual DocRect getViewRect(int32_t /*kind*/) const { return {}; }
    // Removes the object from its parent, deletes it and frees its handle.
    virtual void Delete();
    virtual void setParent(CDocOb* parent) { parent_ = parent; }
    virtual void AttachToParent(CDocOb* parent) { setParent(parent); }
    virtual DocRect getRect(int32_t /*kind*/) const { return {}; }
    virtual void setRect(int32_t /*kind*/, const DocRect& /*rect*/) {}
    virtual void MoveBy(int32_t /*kind*/, int32_t /*dx*/, int32_t /*dy*/) {}
    virtual void Drag(int32_t kind, int32_t dx, int32_t dy) { MoveBy(kind, dx, dy); }
    virtual std::wstring getName() const { return {}; }
    virtual void setName(const std::wstring& /*text*/) {}
    virtual void OnChildSelected(bool /*selected*/, CDocOb* /*child*/) {}
    virtual void setSelected(bool selected, bool exclusive);
    virtual uint32_t getTypeFlags() const;
    virtual void ResolveModuleInfo(bool rebindPlugs);
    // A container takes the child off its list (observers of the child get
    // NOTIFY_GOING_AWAY first); nothing at this level.
    virtual void RemoveChild(CDocOb* /*child*/) {}
    virtual DocPoint getScrollPos(int32_t /*kind*/) const { return {0, 0}; }
    virtual void OpenView() {}
    // Puts the object's visuals on a panel view, recording its GUI-pin
    // owners by handle; objects without a panel face add nothing.
    virtual void AddPanelVisuals(CVisualOb* /*view*/, std::map<int32_t, HasGuiPins*>& /*pins*/) {}
    // The programs in charge of this object: the nearest container's that has any.
    virtual CPatchManager* getPatchManager() const;

    // --- plain operations ---
    bool isSelected() const { return selected_; }
    Module_Info* getDescription() const { return description_; }
    void setDescription(Module_Info* description) { description_ = description; }
    CDocOb* getParent() const { return parent_; }
    void markDocumentModified();
    // The document hears of the change first, then the observers.
    void NotifyWithDocument(int code, void* data);
    void RegisterIdle();
    void UnregisterIdle();

protected:
    bool selected_ = false;
    Module_Info* description_ = nullptr;
    CDocOb* parent_ = nullptr;
};

} // namespace qx
