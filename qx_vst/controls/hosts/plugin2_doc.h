#pragma once
// The document object of a module from an older-interface library that
// exports makeModule: a CPlugin that asks its description for the library's
// GUI object when it is activated, forwards panel events to it as GUI
// opcodes and answers its host calls (CallHost). Its panel face is an
// owner-drawn visual the GUI object paints. Archive class "CPlugin2": the
// CPlugin record, then the panel rectangle. GUI thread only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/document/objects/small_modules_doc.h"
#include "qx_vst/panel/owner_drawn.h"
#include "qx_vst/registry/module_info_plugin.h"

namespace qx {

// GUI flag bits (opcodes 4 and 13).
constexpr uint32_t kPlugin2KeepSize = 0x1;
constexpr uint32_t kPlugin2PanelOnly = 0x2;

class CPlugin2 : public CPlugin, public Sdk2GuiHost, public hasOwnerDrawn
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CPlugin2(); }

    CPlugin2();
    explicit CPlugin2(Module_Info* description);
    ~CPlugin2() override;

    // The CPlugin record, then exactly 16 bytes: left, top, right, bottom.
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    // Makes the GUI object when the description's library is available;
    // then GUI opcode 0 with the flag.
    void Activate(bool fromArchive) override;

    // --- CUG / CDocOb ---
    void AddPanelVisuals(CVisualOb* parent, GuiPinMap& pins) override;
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;
    DocRect getRect(int32_t kind) const override;
    void setRect(int32_t kind, const DocRect& rect) override;
    bool isTitleShown() override { return true; }
    void OnPlugConnected(CPlug4* plug) override;
    void OnPlugDisconnected(CPlug4* plug) override;
    void OnGuiMessage(int32_t id, my_input_stream& payload) override;
    void OnFeatureChanged(generic_feature* feature) override;
    void OnControlValueChanged(generic_control* control) override;

    // --- IdleClient (GUI opcode 10 while the GUI object asked for idle calls) ---
    bool OnIdle() override;

    // --- hasOwnerDrawn ---
    using hasOwnerDrawn::CreateVisual;
    void OnLButtonDown(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void paint(CVisualOb* visual, platform::DeviceContext& dc) override;
    void OnVisualOpened(CVisualOb* visual) override;
    void OnVisualClosed(CVisualOb* visual) override;
    void getPreferredSize(Size& out) override { out = {guiWidth_, guiHeight_}; }

    // --- Sdk2GuiHost ---
    intptr_t CallHost(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt) override;
    void setGuiBlock(sdk2::QXGUI_struct_base* block) override { guiBlock_ = block; }

    sdk2::QXGUI_struct_base* getGuiBlock() const { return guiBlock_; }
    const std::array<int32_t, 4>& getPanelRect() const { return panelRect_; }
    uint32_t getGuiFlags() const { return guiFlags_; }
    Size getGuiSize() const { return {guiWidth_, guiHeight_}; }
    // The visuals a GUI object may name as views: those open now.
    const std::vector<CVisualOb*>& getOpenViews() const { return views_; }

private:
    intptr_t dispatchGui(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt);
    void sendMouse(int32_t opcode, CVisualOb* visual, uint32_t flags, int32_t x, int32_t y);
    // The plug at that index of the plug list, or null.
    CPlug4* pinAt(intptr_t index) const;
    // A view handle from the GUI object: one of this module's open visuals
    // or one of their ancestors; anything else is null.
    CVisualOb* viewOf(const void* handle) const;
    CVisualOb* viewOfInfo(const void* info) const;
    void reportPinChange(const void* object);

    intptr_t setPinText(CPlug4* pin, const char* text);
    intptr_t getPinText(CPlug4* pin);
    void addPin(intptr_t datatype, intptr_t direction, const char* name);
    intptr_t readPin(CPlug4* pin, void* out);
    void writePin(CPlug4* pin, intptr_t value, float opt);
    void setPinExtra(CPlug4* pin, const char* text);
    intptr_t getPinExtra(CPlug4* pin, intptr_t size, char16_t* out);
    intptr_t font(CVisualOb* view, const char* category, sdk2::QXFontInfo* info);
    void removePin(CPlug4* pin);
    void sendToDsp(intptr_t size, intptr_t userId, const void* bytes);

    sdk2::QXGUI_struct_base* guiBlock_ = nullptr;
    std::array<int32_t, 4> panelRect_{0, 0, 0, 0};
    uint32_t guiFlags_ = 0;
    int32_t guiWidth_ = 0;
    int32_t guiHeight_ = 0;
    std::string textBuffer_;
    std::vector<CVisualOb*> views_;
    bool idling_ = false;
    // GUI opcodes and host calls under way (each may lead to the other),
    // and the pins the GUI object asked to remove meanwhile: removed once
    // the outermost of them has returned, as frames below may still use
    // them (a pin's write tells the GUI object, which may remove it).
    class Entered;
    void removePendingPins();
    int32_t entryDepth_ = 0;
    std::vector<CPlug4*> pendingRemovals_;
};

} // namespace qx
