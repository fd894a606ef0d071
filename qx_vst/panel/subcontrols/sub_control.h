#pragma once
// What the window sub-controls of the panel share: each is a virtual window
// (platform::Window) and a node of the visual tree at once, created when the
// node opens and destroyed when it closes, drawn by the project in the
// skin's fonts. Also the system's window-style bits they are created with,
// the colours and frames they draw, and the removal of a widget that closes
// itself: it is hidden at once and deleted by its parent on the host's next
// pump, after the handler that asked for it has returned. GUI thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "qx_vst/panel/wnd_ob.h"

namespace qx {

// Window styles of the sub-controls (the low bits are the control's own).
constexpr uint32_t kChildStyle = platform::WS_CHILD | platform::WS_VISIBLE | platform::WS_CLIPSIBLINGS;
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t BS_OWNERDRAW = 0x0000000B;
constexpr uint32_t CBS_DROPDOWNLIST = 0x00000003;
constexpr uint32_t ES_CENTER = 0x1;
constexpr uint32_t ES_RIGHT = 0x2;
constexpr uint32_t ES_MULTILINE = 0x4;
constexpr uint32_t ES_AUTOVSCROLL = 0x40;
constexpr uint32_t ES_AUTOHSCROLL = 0x80;
constexpr uint32_t ES_READONLY = 0x800;
constexpr uint32_t ES_WANTRETURN = 0x1000;
constexpr uint32_t TBS_AUTOTICKS = 0x1;
constexpr uint32_t TBS_VERT = 0x2;

// The system's edge height (SM_CYEDGE) used by the "8888.8" sizing.
constexpr int32_t kSystemEdge = 2;

// Colours of the system controls (0x00RRGGBB pixels).
constexpr uint32_t kFacePixel = 0xF0F0F0;   // button face
constexpr uint32_t kShadowPixel = 0xA0A0A0; // button shadow
constexpr uint32_t kDarkShadowPixel = 0x696969;
constexpr uint32_t kLightPixel = 0xE3E3E3;
constexpr uint32_t kHighlightPixel = 0xFFFFFF; // button highlight
constexpr uint32_t kWindowPixel = 0xFFFFFF;    // edit and list background
constexpr uint32_t kWindowTextPixel = 0x000000;
constexpr uint32_t kGreyTextPixel = 0x6D6D6D;
constexpr uint32_t kFramePixel = 0x7A7A7A;     // edit and combo border
constexpr uint32_t kSelectionPixel = 0x3399FF; // selected text and list items
constexpr uint32_t kSelectedTextPixel = 0xFFFFFF;

// A posted command a sub-control sends itself to be removed by its parent.
constexpr int32_t kRemoveSelfCommand = 0x7FFF0001;

// A raised (pushed: sunken) 2-pixel button frame around the rect.
void DrawButtonFrame(platform::DeviceContext& dc, const Rect& r, bool pushed);
// The dotted focus rectangle inside `r`.
void DrawFocusRect(platform::DeviceContext& dc, const Rect& r);
// A filled triangle pointing down, centred in `r`.
void DrawDownArrow(platform::DeviceContext& dc, const Rect& r, uint32_t rgb);

class CSubControl : public WindowVisual<platform::Window>
{
public:
    explicit CSubControl(CDocOb* docObject = nullptr) : WindowVisual(docObject) {}

    // A widget removed later is already gone from the screen.
    bool isRemovalPending() const { return removalPending_; }

    // --- CVisualOb ---
    // The window covers the node's rect in the hosting window's client
    // coordinates (the node must be in a tree with a windowed ancestor).
    void setRect(const Rect& rect) override;

    // --- platform::Window ---
    void HandleMessage(platform::WindowMessage& msg) final;

protected:
    // Creates the window as a child of the hosting window over the node's rect.
    bool CreateControlWindow(uint32_t style);
    // The control's own messages (after the tool-tip relay).
    virtual void OnMessage(platform::WindowMessage& msg) { DefaultHandling(msg); }
    // Hides the widget now and has its parent remove and delete it on the
    // host's next pump (a handler must not free the object it runs in).
    void RemoveLater();
    // The window focus left: the tree's focus is cleared when it still
    // names this node (another node may have taken it already).
    void LoseTreeFocus();
    // Where the window goes for the node's rect (may add to its height).
    virtual Rect windowRectFor(const Rect& inHost) { return inHost; }

private:
    bool removalPending_ = false;
};

} // namespace qx
