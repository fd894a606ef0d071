#pragma once
// One node of the panel's retained tree of visuals: a rect in its parent's
// coordinates, a flags word, an optional document object it shows, a place
// in the tab order and children reached through an iterator. Input climbs
// down by hit testing and back up through parent calls; repaint requests
// climb to the hosting window. The process-wide pointers (focus, capture,
// key grab, context-menu target) are shared by every tree of every plug-in
// instance. GUI thread only.
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "qx_vst/engine/graph/notifier.h"
#include "qx_vst/platform/draw/device_context.h"
#include "qx_vst/platform/draw/geometry.h"

namespace qx {

namespace platform {
class Window;
class WindowHost;
} // namespace platform

class CDocOb;
class CQuillexDocBase;
class CVisualOb;
class CWndOb;
class ContextMenuBuilder;
class HasGuiPins;
class SkinInfo;

using platform::Point;
using platform::Rect;
using platform::Size;

// Flag bits of a visual (bits not listed are not read by the framework).
constexpr uint32_t VF_SELECTED = 0x1;
constexpr uint32_t VF_KEEP_WIDTH = 0x2;
constexpr uint32_t VF_CENTRE_H = 0x4;
constexpr uint32_t VF_OPEN = 0x8;
constexpr uint32_t VF_FILL = 0x10;
constexpr uint32_t VF_KEEP_HEIGHT = 0x20;
constexpr uint32_t VF_GREYED = 0x40;
constexpr uint32_t VF_OWNED = 0x100;
constexpr uint32_t VF_MOVES_WITH_SELECTION = 0x200;
constexpr uint32_t VF_REPAINT_ON_SELECT = 0x400;
constexpr uint32_t VF_FILL_ROW = 0x800;
constexpr uint32_t VF_NO_HIT = 0x1000;
constexpr uint32_t VF_MENU_TO_PARENT = 0x2000;
constexpr uint32_t VF_HAS_TIP = 0x4000;
constexpr uint32_t VF_FOCUSABLE = 0x10000;
constexpr uint32_t VF_ERASE_ON_MOVE = 0x40000;
constexpr uint32_t VF_HINT_FROM_PARENT = 0x80000;
constexpr uint32_t VF_NO_SCROLL_WINDOW = 0x100000;
constexpr uint32_t VF_SIZE_FOLLOWS_CHILDREN = 0x200000;

// The double-click interval of the press algorithm, milliseconds.
constexpr uint32_t kDoubleClickMs = 200;

// Map from document handle to the GUI-pin owner of each panel visual.
using GuiPinMap = std::map<int32_t, HasGuiPins*>;

// The node at the top of a tree.
class ITopView
{
public:
    virtual ~ITopView() = default;
    virtual GuiPinMap& getGuiPinMap() = 0;
    virtual CQuillexDocBase* getDocument() = 0;
};

// Walks the children of one node; made by createChildIterator, deleted by
// the caller. Never owns the children.
class it_visual_ob
{
public:
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool IsDone() const = 0;
    virtual ~it_visual_ob() = default;
    virtual CVisualOb* CurrentItem() const = 0;
    // Moves on to the next child; returns the removed one (null when none).
    virtual CVisualOb* RemoveCurrent() = 0;
    virtual bool Find(CVisualOb* child) = 0;
    virtual void AddHead(CVisualOb* child) = 0;
    virtual void AddTail(CVisualOb* child) = 0;
    virtual void InsertBefore(CVisualOb* child) = 0;
    // Without a current child: at the back.
    virtual void InsertAfter(CVisualOb* child) = 0;
    virtual void Last() = 0;
    virtual void Prev() = 0;
};

// Over a list of child pointers the node keeps (front = top of the z-order).
class it_visual_ob_list : public it_visual_ob
{
public:
    explicit it_visual_ob_list(std::list<CVisualOb*>& list) : list_(list), cur_(list.end()) {}
    void First() override { cur_ = list_.begin(); }
    void Next() override;
    bool IsDone() const override { return cur_ == list_.end(); }
    CVisualOb* CurrentItem() const override { return IsDone() ? nullptr : *cur_; }
    CVisualOb* RemoveCurrent() override;
    bool Find(CVisualOb* child) override;
    void AddHead(CVisualOb* child) override { list_.push_front(child); }
    void AddTail(CVisualOb* child) override { list_.push_back(child); }
    void InsertBefore(CVisualOb* child) override;
    void InsertAfter(CVisualOb* child) override;
    void Last() override;
    void Prev() override;

private:
    std::list<CVisualOb*>& list_;
    std::list<CVisualOb*>::iterator cur_;
};

// Over one child pointer field: at most one child.
class it_visual_ob_single : public it_visual_ob
{
public:
    explicit it_visual_ob_single(CVisualOb*& field) : field_(field) {}
    void First() override { done_ = field_ == nullptr; }
    void Next() override { done_ = true; }
    bool IsDone() const override { return done_ || field_ == nullptr; }
    CVisualOb* CurrentItem() const override { return IsDone() ? nullptr : field_; }
    CVisualOb* RemoveCurrent() override;
    bool Find(CVisualOb* child) override;
    void AddHead(CVisualOb* child) override { field_ = child; }
    void AddTail(CVisualOb* child) override { field_ = child; }
    void InsertBefore(CVisualOb*) override {}
    void InsertAfter(CVisualOb*) override {}
    void Last() override { First(); }
    void Prev() override { Next(); }

private:
    CVisualOb*& field_;
    bool done_ = true;
};

// No children; every insertion is ignored.
class it_visual_ob_list_empty : public it_visual_ob
{
public:
    void First() override {}
    void Next() override {}
    bool IsDone() const override { return true; }
    CVisualOb* CurrentItem() const override { return nullptr; }
    CVisualOb* RemoveCurrent() override { return nullptr; }
    bool Find(CVisualOb*) override { return false; }
    void AddHead(CVisualOb*) override {}
    void AddTail(CVisualOb*) override {}
    void InsertBefore(CVisualOb*) override {}
    void InsertAfter(CVisualOb*) override {}
    void Last() override {}
    void Prev() override {}
};

class CVisualOb : public Notifiable
{
public:
    explicit CVisualOb(CDocOb* docObject = nullptr);

    // --- the 62 virtual operations, in slot order ---
    // Leaves its parent's list, detaches from the document object, clears
    // every process-wide pointer that names this node. A class keeping
    // children clears their parent pointers in its own destructor.
    ~CVisualOb() override;
    void OnNotify(Notifier* source, int code, void* data) override;
    virtual Point getScrollOffset() const { return {}; }
    virtual void emptyHook() {}
    virtual std::wstring getHint();
    virtual int32_t getGridSize() { return 1; }
    // Null until skins exist for the tree.
    virtual SkinInfo* getSkin();
    // A new object; the caller deletes it.
    virtual it_visual_ob* createChildIterator() { return new it_visual_ob_list_empty(); }
    virtual platform::Window* getHostWnd();
    virtual void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags);
    virtual void OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags);
    virtual void OnChar(uint32_t /*ch*/, uint32_t /*repeat*/, uint32_t /*flags*/) {}
    // Screen (host surface) coordinates of a point of this node.
    virtual Point mapToWindow(int32_t x, int32_t y);
    virtual void SetCapture();
    virtual bool isFocusable() { return (flags_ & VF_FOCUSABLE) != 0; }
    virtual bool wantsMouseClicks() { return false; }
    virtual void OnKillFocus();
    virtual void ScrollIntoView(CVisualOb* child);
    // The point relative to this node's visible top-left; `hit` is set when a node is found.
    virtual CVisualOb* HitTest(int32_t x, int32_t y, bool& hit);
    virtual int32_t getViewKind();
    virtual void SnapToGrid(int32_t dx, int32_t dy);
    virtual void OnForwarded(CVisualOb* /*source*/) {}
    virtual void ForwardToChildAt(int32_t x, int32_t y);
    virtual void OnChildClicked(CVisualOb* child, uint32_t focusRequest, int32_t extra);
    virtual void OnChildReleased(CVisualOb* child);
    virtual void OnFocusChanged();
    virtual void PassUp();
    virtual void OnLButtonDown(uint32_t keyFlags, int32_t x, int32_t y);
    virtual void OnLButtonUp(uint32_t keyFlags, int32_t x, int32_t y);
    virtual void OnMouseMove(uint32_t keyFlags, int32_t x, int32_t y);
    virtual void OnLButtonDblClk(uint32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void Invalidate(int32_t /*erase*/ = 0) {}
    virtual void OnPaint(platform::DeviceContext& /*dc*/) {}
    virtual void BringToFront();
    virtual void SendToBack();
    virtual void RaiseWindows();
    virtual void LowerWindows();
    virtual void SetFocus();
    virtual CDocOb* getDocObject() { return docObject_; }
    virtual void setDocObject(CDocOb* object) { docObject_ = object; }
    virtual bool queryTrue() { return true; }
    virtual void setSelected(bool selected);
    virtual bool isSelected() { return (flags_ & VF_SELECTED) != 0; }
    virtual void AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y);
    virtual void OnContextMenuCommand(int32_t id, int32_t x, int32_t y);
    virtual void OffsetChildren(int32_t dx, int32_t dy);
    virtual void Close();
    virtual void Open();
    virtual void setRect(const Rect& rect);
    virtual Rect getRect() { return rect_; }
    virtual Rect getClientRect() = 0;
    virtual int32_t getZOrder() { return 100; }
    virtual bool ContainsPoint(int32_t x, int32_t y);
    virtual void InvalidateRect(const Rect& /*rect*/) {}
    virtual Size getMinimumSize() { return {10, 10}; }
    virtual Size getPreferredSize(int32_t maxWidth, int32_t maxHeight);
    virtual Size getStoredSize() { return storedSize_; }
    // The panel's automation node.
    virtual CVisualOb* getPatchAutomator();
    virtual void AddChild(CVisualOb* child);
    virtual void RemoveChild(CVisualOb* child);
    virtual void OnChildMoved(CVisualOb* child);
    virtual ITopView* getTopView();

    // --- plain operations ---
    uint32_t getFlags() const { return flags_; }
    void setFlag(uint32_t mask, bool on);
    bool isOpen() const { return (flags_ & VF_OPEN) != 0; }
    CVisualOb* getParent() const { return parent_; }
    void setParent(CVisualOb* parent) { parent_ = parent; }
    int32_t getTabIndex() const { return tabIndex_; }
    void setTabIndex(int32_t index) { tabIndex_ = index; }
    // Windowed nodes answer themselves (set by CWndOb).
    CWndOb* asWndOb() { return wndOb_; }

    // The parent deletes the child with itself.
    void AddOwnedChild(CVisualOb* child);
    void DeleteOwnedChildren();
    void RemoveAndDelete(CVisualOb* child);
    void RequestFocus(int32_t extra);
    void ReleaseCapture();
    CWndOb* findParentWnd();
    CVisualOb* findPanelView();
    Point mapPointTo(CVisualOb* other, Point p);
    void moveBy(int32_t dx, int32_t dy);
    void MoveSelectedBy(int32_t dx, int32_t dy);
    Size getChildrenExtent();
    void getChildrenOrigin();
    Size clampSize(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight, int32_t minWidth,
                   int32_t minHeight);
    CQuillexDocBase* getDocument();
    int32_t getParameterHandle();
    void HandleTabKey(uint32_t ch);
    void FocusNext(bool forward);
    // The host of the tree's window: getHostWnd's, else the nearest windowed node's.
    platform::WindowHost* findWindowHost();
    // That host's Shift state (false without one).
    bool isShiftDown();
    // Raise and lower one child among its siblings by z-order key.
    void RaiseChild(CVisualOb* child);
    void LowerChild(CVisualOb* child);

    // --- process-wide state (GUI thread) ---
    static CVisualOb* getFocusObject();
    static void setFocusObject(CVisualOb* node);
    static CVisualOb* getCaptureObject();
    static void setCaptureObject(CVisualOb* node);
    static CVisualOb* getKeyGrabObject();
    static void setKeyGrabObject(CVisualOb* node);
    static CVisualOb* getContextMenuTarget();
    static void setContextMenuTarget(CVisualOb* node);
    static Point getGrabPoint();
    static void setGrabPoint(Point p);
    static uint32_t getLastClickTime();
    static void setLastClickTime(uint32_t ms);
    static bool getDragMoved();
    static void setDragMoved(bool moved);
    static bool getSelectOnRelease();
    static void setSelectOnRelease(bool on);

protected:
    Size storedSize_{};
    Rect rect_{};
    CDocOb* docObject_ = nullptr;
    uint32_t flags_ = 0;
    CVisualOb* parent_ = nullptr;
    int32_t tabIndex_ = -1;
    CWndOb* wndOb_ = nullptr;
};

} // namespace qx
