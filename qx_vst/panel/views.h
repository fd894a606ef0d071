#pragma once
// The tops of visual trees and the panel itself: the plug-in's view (a
// window inside the host's editor window, or an off-screen image), the
// panel view of one container with its background, and the scrolling
// window other trees put their content in. GUI thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/panel/anim_bitmap.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/panel/wnd_ob.h"

namespace qx {

class CContainer;

// Menu command numbers of the views.
constexpr int32_t kCommandAbout = 34923;

// The top of a tree: one owned child (the panel root) and the GUI-pin map.
class CQuillexViewBase : public WindowVisual<platform::Window>, public ITopView
{
public:
    CQuillexViewBase();
    // Deletes the whole tree below it.
    ~CQuillexViewBase() override;

    // --- CVisualOb ---
    it_visual_ob* createChildIterator() override { return new it_visual_ob_single(panelRoot_); }
    int32_t getViewKind() override { return viewKind_; }
    ITopView* getTopView() override { return this; }
    void Close() override;

    // The skin "default".
    SkinInfo* getSkin() override;

    // --- ITopView ---
    GuiPinMap& getGuiPinMap() override { return pins_; }
    CQuillexDocBase* getDocument() override;

    void setViewKind(int32_t kind) { viewKind_ = kind; }
    CVisualOb* getPanelRoot() const { return panelRoot_; }
    void OnCommandRange(int32_t number);

    // --- platform::Window ---
    // The view's messages: paint through the tile, presses to the node under
    // the point, releases, moves and keys through the tree, the context menu
    // and its commands.
    void HandleMessage(platform::WindowMessage& msg) override;

protected:
    CVisualOb* panelRoot_ = nullptr;
    GuiPinMap pins_;
    int32_t viewKind_ = kViewStructure;
};

// The plug-in's view: a child window of the host's window (an X11 window
// id) at the panel's size, or an off-screen image of that size.
class CQuillexViewVST : public CQuillexViewBase
{
public:
    CQuillexViewVST();
    ~CQuillexViewVST() override;

    void setParentWindow(uintptr_t parent) { parentWindow_ = parent; }
    uintptr_t getParentWindow() const { return parentWindow_; }
    void setOffscreen(bool on) { offscreen_ = on; }

    // Makes the window and opens the tree; false (and nothing open) when the
    // window cannot be made, with the reason in openError().
    bool OpenWindow();
    const std::string& openError() const { return error_; }
    platform::WindowHost* getWindowHost() const { return host_.get(); }

    // --- CVisualOb ---
    int32_t getViewKind() override { return kViewPanel; }
    platform::Window* getHostWnd() override { return this; }
    void Open() override { OpenWindow(); }
    void Close() override;
    void setRect(const Rect& rect) override;
    Size getMinimumSize() override;

private:
    uintptr_t parentWindow_ = 0;
    bool offscreen_ = false;
    std::string error_;
    std::unique_ptr<platform::WindowHost> host_;
};

// The panel of one container at the positions stored in the document, on
// the skin's "background" image: tiled or drawn once (plain black without
// one).
class CMyView : public CMyView_base
{
public:
    explicit CMyView(CContainer* container);

    // In the plug-in's view the container's skin, else the tree's.
    SkinInfo* getSkin() override;
    // Loads the background, then opens as any panel.
    void Open() override;
    // The background image held (null without one).
    CAnimBitmap* getBackground() const { return background_.get(); }

    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void paint(platform::DeviceContext& dc) override;
    void OnNotify(Notifier* source, int code, void* data) override;
    void AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y) override;
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;

private:
    // The skin's "background" in the plug-in's view (NOTIFY_REFRESH reloads it).
    void LoadBackground();

    ImageRef background_;
};

// A scrolling window around one content node.
class ScrollDecorator : public WindowVisual<platform::Window>
{
public:
    static constexpr int32_t kLineStep = 10;

    ScrollDecorator();
    ~ScrollDecorator() override;

    // Takes ownership.
    void setContent(CVisualOb* content);
    CVisualOb* getContent() const { return content_; }
    void setContentSizeMode(int32_t mode) { sizeMode_ = mode; }
    Point getScrollPos() const { return scroll_; }
    bool isBarUsable(int32_t bar) const { return bar == platform::SB_HORZ ? hUsable_ : vUsable_; }
    Rect getScrollClientRect() const { return client_; }

    void setScrollPos(int32_t x, int32_t y);
    void OnScroll(int32_t bar, int32_t code, int32_t position);
    void OnWheel(bool horizontal, int32_t delta);
    void UpdateScrollBars();

    // --- CVisualOb / CWndOb ---
    it_visual_ob* createChildIterator() override { return new it_visual_ob_single(content_); }
    Point getScrollOffset() const override { return scroll_; }
    void Open() override;
    void setRect(const Rect& rect) override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;

    // --- platform::Window ---
    void HandleMessage(platform::WindowMessage& msg) override;

private:
    Size scrolledSize();

    CVisualOb* content_ = nullptr;
    int32_t sizeMode_ = 2;
    Rect client_{};
    Point lastMouse_{};
    Point scroll_{};
    bool vUsable_ = false;
    bool hUsable_ = false;
};

} // namespace qx
