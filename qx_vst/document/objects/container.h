#pragma once
// The document object of a sub-patch: it owns its children (modules first,
// in the reverse of their arrival, wires behind them in arrival order), may
// own the patch manager that keeps the programs of everything below it, and
// keeps the rectangles and scroll positions of its two views, its skin name
// and two panel flags. The root of every project is one. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/document/programs/cug_with_patches.h"

namespace qx {

class CLine2;
class CPatchManager;

// Archive versions of the container record.
constexpr int32_t kFirstVersionWithPatchManager = 95270;
constexpr int32_t kLastVersionWithChildCount = 95320;
constexpr int32_t kFirstVersionWithOwnPanelRect = 94951;
constexpr int32_t kFirstVersionWithGroupPos = 110001;
constexpr int32_t kFirstVersionWithControlsOnParent = 111341;
constexpr int32_t kFirstVersionWithClientRect = 118800;
constexpr int32_t kFirstVersionWithContainerDescription = 94811;

class CContainer : public CUG_with_patches
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CContainer(); }
    static constexpr int32_t kNotPlaced = -99999;

    CContainer() = default;
    explicit CContainer(Module_Info* description) : CUG_with_patches(description) {}
    // Children go from the last to the first, each handle leaving the
    // document's registry after its object; then the patch manager.
    ~CContainer() override;

    // --- ArchiveObject / LoadedNode ---
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    void DiscardLinks() override;

    // --- CDocOb ---
    void RegisterInDocument(bool flag = true) override;
    void Activate(bool fromArchive) override;
    CQuillexDocBase* getDocument() const override;
    void OnCommand(int32_t, int32_t, int32_t, int32_t) override {}
    DocRect getViewRect(int32_t kind) const override;
    void OpenView() override;
    void AttachToParent(CDocOb* parent) override;
    DocRect getRect(int32_t kind) const override;
    void setRect(int32_t kind, const DocRect& rect) override;
    void OnChildSelected(bool selected, CDocOb* child) override;
    DocPoint getScrollPos(int32_t kind) const override;
    void ResolveModuleInfo(bool rebindPlugs) override;
    CPatchManager* getPatchManager() const override;
    // Announced with NOTIFY_CHILD_REMOVED to this container's watchers, then
    // NOTIFY_GOING_AWAY to the child's; the child is not deleted.
    void RemoveChild(CDocOb* child) override;

    // --- CUG ---
    void clearDspObject() override;
    void UpdateDspInfoText() override;
    // --- panel build (panel_build.cpp) ---
    void AddPanelVisuals(CVisualOb* parent, GuiPinMap& pins) override;
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;
    // Ties the GUI pins of the visuals in `local` to those they are wired to
    // in `panel` (every visual of the view), or through a converter or a
    // splitter to modules that have no visual there.
    void LinkGuiConnections(const GuiPinMap& local, const GuiPinMap& panel);
    // The panel shows the controls on the parent's panel: the input
    // "Controls on Parent" reads "1", or it or the output of that name has a wire.
    bool showsControlsOnParent();
    // The structure view shows them on the module: "Controls on Module"
    // reads "1" or has a wire.
    bool showsControlsOnModule();

    // --- CUG_with_patches ---
    void OnProgramNamesChanged() override { NotifyProgramNamesChanged(); }
    void CopyProgram(int32_t first, int32_t last) override;
    int32_t getUniqueId() override;
    int32_t getCurrentProgram() override;
    void setProgram(int32_t program) override;
    void setProgramName(const std::wstring& text) override;
    std::wstring getProgramName() override;
    std::wstring getProgramNameIndexed(int32_t program) override;
    std::vector<uint8_t> getChunk(bool isPreset) override;
    bool setChunk(const uint8_t* data, int32_t size, bool isPreset) override;

    // --- children ---
    const std::vector<CDocOb*>& getChildren() const { return children_; }
    // At the front of the list (a wire goes behind everything); announced with code 17.
    void AddChild(CDocOb* child);
    // A new wire between two plugs of children, activated with a new handle.
    CLine2* ConnectPlugs(CPlug4* from, CPlug4* to);
    bool holdsPatchAutomator() const;
    bool isUnderPatchAutomator() const;
    bool ignoresProgramChange() const;
    CPlug4* findMidiInPlug() const;
    CPlug4* findMidiOutPlug() const;
    // Audio plugs of that direction, the spare not counted.
    int32_t countPlugs(int32_t direction) const;
    // The leftmost (or rightmost) IO module; one is made when there is none.
    CUG* getOrCreateIoModule(bool leftmost);
    // One int32 message to the DSP twin; dropped while no DSP runs.
    void SendIntToDsp(int32_t id, int32_t value);
    // Creation of the DSP graph comes with the graph builder.

    // --- settings ---
    void setDocument(CQuillexDocBase* doc) { document_ = doc; }
    const std::wstring& getSkinName() const { return skinName_; }
    void setSkinName(const std::wstring& name) { skinName_ = name; }
    DocRect getPanelClientRect() const { return clientRect_; }
    DocPoint getControlsGroupPos() const { return groupPos_; }
    void setControlsGroupPos(int32_t x, int32_t y) { groupPos_ = {x, y}; }
    bool getControlsOnParent() const { return controlsOnParent_; }
    void setControlsOnParent(bool on);
    bool getHideOptionalPlugs() const { return hideOptional_; }
    void setScrollPos(int32_t kind, int32_t x, int32_t y);
    bool isActivating() const { return activating_; }
    // Takes ownership.
    void setPatchManager(CPatchManager* manager);
    CPatchManager* getOwnPatchManager() const { return patchManager_; }

private:
    int32_t ignored_ = 0;
    CQuillexDocBase* document_ = nullptr;
    DocRect clientRect_{10, 10, 310, 210};
    DocRect panelViewRect_{30, 30, 530, 330};
    DocRect structureViewRect_{0, 0, 500, 400};
    DocRect ownPanelRect_{};
    DocPoint groupPos_{kNotPlaced, kNotPlaced};
    DocPoint panelScroll_{0, 0};
    DocPoint structureScroll_{0, 0};
    std::wstring skinName_ = L"default";
    std::vector<CDocOb*> children_;
    bool hideOptional_ = false;
    bool controlsOnParent_ = false;
    CPatchManager* patchManager_ = nullptr;
    bool patchManagerMadeHere_ = false; // while loading, for old program names
    bool activating_ = false;
};

} // namespace qx
