#pragma once
// Visuals that draw nothing themselves: every paint, mouse and key event
// goes back to their owner, a document object carrying hasOwnerDrawn, which
// draws its whole face. CMyOwnerDrawn is a child window, CMyOwnerDrawn2 a
// painted node. The owner asks every visual it made to repaint with NOTIFY_REPAINT
// on its notifier. GUI thread only.
#include <cstdint>
#include <list>

#include "qx_vst/panel/paint_object.h"
#include "qx_vst/panel/wnd_ob.h"

namespace qx {

class ContextMenuBuilder;

// Flags of an owner-drawn visual: fill the group column and row, menus go to
// the parent.
constexpr uint32_t kOwnerDrawnFlags = VF_FILL | VF_FILL_ROW | VF_MENU_TO_PARENT;
// The control id and style of the owner-drawn child window.
constexpr int32_t kOwnerDrawnWindowId = 11;
constexpr uint32_t kOwnerDrawnStyle = platform::WS_CHILD | platform::WS_VISIBLE | platform::WS_CLIPSIBLINGS;

class hasOwnerDrawn
{
public:
    explicit hasOwnerDrawn(Notifier* notifier = nullptr, bool windowed = true)
        : notifier_(notifier), windowed_(windowed)
    {
    }
    virtual ~hasOwnerDrawn() = default;

    // --- in slot order ---
    // Makes the visual, owned by parent, attached to the owner's notifier.
    virtual CVisualOb* CreateVisual(CVisualOb* parent);
    virtual void OnLButtonDown(CVisualOb* /*visual*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void OnLButtonUp(CVisualOb* /*visual*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void OnMouseMove(CVisualOb* /*visual*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void OnKeyDown(CVisualOb* /*visual*/, uint32_t /*key*/, uint32_t /*repeat*/, uint32_t /*flags*/)
    {
    }
    virtual void OnKeyUp(CVisualOb* /*visual*/, uint32_t /*key*/, uint32_t /*repeat*/, uint32_t /*flags*/) {}
    virtual void paint(CVisualOb* /*visual*/, platform::DeviceContext& /*dc*/) {}
    // Asked only when offersContextMenu() is true; otherwise a right-click
    // on the visual goes to its parent as for any menu-transparent node.
    virtual void AddContextMenuItems(CVisualOb* /*visual*/, ContextMenuBuilder& /*builder*/, int32_t /*x*/,
                                     int32_t /*y*/)
    {
    }
    virtual void OnVisualOpened(CVisualOb* /*visual*/) {}
    virtual void OnVisualClosed(CVisualOb* /*visual*/) {}
    virtual void OnVisualCreated(CVisualOb* /*visual*/) {}
    virtual void getPreferredSize(Size& out) { out = {100, 100}; }
    // An owner with menu entries of its own: its visuals are not
    // menu-transparent, they ask the owner first and then their ancestors.
    virtual bool offersContextMenu() const { return false; }

    // --- plain operations ---
    Notifier* getOwnerNotifier() const { return notifier_; }
    void setOwnerNotifier(Notifier* notifier) { notifier_ = notifier; }
    bool isWindowed() const { return windowed_; }
    void setWindowed(bool windowed) { windowed_ = windowed; }
    // Every visual of this owner repaints.
    void RequestRedraw()
    {
        if (notifier_)
            notifier_->NotifyAll(NOTIFY_REPAINT);
    }

private:
    Notifier* notifier_;
    bool windowed_;
};

// What both visuals share: the owner, forgotten when the owner's notifier
// goes away, and the sizing rule.
class OwnerLink
{
public:
    // The notifier is kept apart: when it goes away the owner part is gone already.
    explicit OwnerLink(hasOwnerDrawn* owner)
        : owner_(owner), notifier_(owner ? owner->getOwnerNotifier() : nullptr)
    {
    }
    hasOwnerDrawn* getOwner() const { return owner_; }
    // Per axis: the owner's size, at most the offered maximum, at least 1.
    Size OwnerPreferredSize(int32_t maxWidth, int32_t maxHeight) const;
    // The visual's flags: menus go to the parent unless the owner has entries.
    uint32_t VisualFlags(bool keepSize) const;

protected:
    // Code 8 from the owner's notifier: the owner is being destroyed.
    void ForgetOwnerOn(Notifier* source, int code);
    void DetachFromOwner(Notifiable* self);
    // The owner's entries (when it has any), then the ancestors' as a node's.
    void AddOwnerMenuItems(CVisualOb* self, ContextMenuBuilder& builder, int32_t x, int32_t y);

    hasOwnerDrawn* owner_;
    Notifier* notifier_;
};

class CMyOwnerDrawn : public WindowVisual<platform::Window>, public OwnerLink
{
public:
    CMyOwnerDrawn(hasOwnerDrawn* owner, bool keepSize);
    ~CMyOwnerDrawn() override;

    // --- CVisualOb ---
    void OnNotify(Notifier* source, int code, void* data) override;
    void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
    // Creates the child window over the node's rect, then opens.
    void Open() override;
    void Close() override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y) override;
    it_visual_ob* createChildIterator() override { return new it_visual_ob_list(children_); }

    // --- platform::Window ---
    void HandleMessage(platform::WindowMessage& msg) override;

private:
    std::list<CVisualOb*> children_;
};

class CMyOwnerDrawn2 : public CPaintObject, public OwnerLink
{
public:
    CMyOwnerDrawn2(hasOwnerDrawn* owner, bool keepSize);
    ~CMyOwnerDrawn2() override;

    // --- CVisualOb ---
    void OnNotify(Notifier* source, int code, void* data) override;
    void Open() override;
    void Close() override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y) override;
    it_visual_ob* createChildIterator() override { return new it_visual_ob_list(children_); }

    // --- CPaintObject ---
    void paint(platform::DeviceContext& dc) override;
    void DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoLButtonUp(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoMouseMove(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void DoKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;

private:
    std::list<CVisualOb*> children_;
};

} // namespace qx
