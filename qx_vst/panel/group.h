#pragma once
// Layout nodes of the panel: CGroup (a grid of rows and columns with fixed
// gaps, one stretch row and column), CGroupStack (one child per row),
// CTableGroup (column widths set from outside), GroupLoose (children stay
// where they are), CMyView_base (a container's panel visuals at their stored
// places, rebuilt when the container changes), control_group and
// control_frame_grab (the 8-pixel frame around one module). GUI thread only.
#include <cstdint>
#include <list>
#include <vector>

#include "qx_vst/panel/paint_object.h"

namespace qx {

class CContainer;

// Colour of a group's row and column lines.
constexpr uint32_t kGroupLineColour = platform::Rgb(200, 200, 200);

class CGroup : public CPaintObject
{
public:
    struct Item
    {
        CVisualOb* visual = nullptr;
        int32_t row = 0;
        int32_t column = 0;
    };

    explicit CGroup(CDocOb* docObject = nullptr);
    ~CGroup() override;

    CVisualOb* AddItem(CVisualOb* visual, int32_t row, int32_t column);
    void InsertItemFirst(CVisualOb* visual);
    void setSpacing(int32_t columnSpacing, int32_t rowSpacing);
    void setDrawLines(bool rows, bool columns);

    // --- CVisualOb / CPaintObject ---
    void OnNotify(Notifier* source, int code, void* data) override;
    it_visual_ob* createChildIterator() override { return new it_visual_ob_list(children_); }
    void SetFocus() override;
    void setRect(const Rect& rect) override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    // A child leaving the group takes its items with it.
    void RemoveChild(CVisualOb* child) override;
    void OnChildMoved(CVisualOb* child) override;
    void paint(platform::DeviceContext& dc) override;

    const std::vector<Item>& getItems() const { return items_; }
    const std::vector<int32_t>& getColumnWidths() const { return columnWidths_; }
    const std::vector<int32_t>& getRowHeights() const { return rowHeights_; }
    int32_t getHighestRow() const { return highestRow_; }

protected:
    // Row heights and (unless kept) column widths from each item's size:
    // asked for (W, H) when `ask`, else the stored sizes.
    void measure(bool ask, int32_t maxWidth, int32_t maxHeight);
    void removeItemsOf(CVisualOb* visual, bool firstOnly);

    bool keepColumnWidths_ = false;
    std::list<CVisualOb*> children_;
    int32_t highestRow_ = -1;
    int32_t rowSpacing_ = 4;
    int32_t columnSpacing_ = 2;
    bool drawRowLines_ = false;
    bool drawColumnLines_ = false;
    std::vector<Item> items_;
    std::vector<int32_t> columnWidths_;
    std::vector<int32_t> rowHeights_;
    bool layingOut_ = false;
    int32_t stretchRow_ = -1;
    int32_t stretchColumn_ = -1;
};

class CGroupStack : public CGroup
{
public:
    explicit CGroupStack(CDocOb* docObject = nullptr) : CGroup(docObject) {}
    // Appends the child in a new row.
    void AddChild(CVisualOb* child) override;
};

class CTableGroup : public CGroup
{
public:
    explicit CTableGroup(CDocOb* docObject = nullptr) : CGroup(docObject) { keepColumnWidths_ = true; }
    void setColumnWidth(int32_t column, int32_t width);
};

// Children stay where they are; only their sizes follow them.
class GroupLoose : public CPaintObject
{
public:
    explicit GroupLoose(CDocOb* docObject = nullptr) : CPaintObject(docObject) {}
    it_visual_ob* createChildIterator() override { return new it_visual_ob_list(children_); }
    void SetFocus() override;
    void setRect(const Rect& rect) override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    Size getMinimumSize() override;

protected:
    std::list<CVisualOb*> children_;
};

// The base of panel views: one container's panel visuals. Listens to the
// container from construction to destruction.
class CMyView_base : public CPaintObject
{
public:
    explicit CMyView_base(CContainer* container, CDocOb* docObject = nullptr);
    ~CMyView_base() override;

    // The application's snap-to-grid setting: views answer a grid of 8 while it is on.
    static void setGridFlag(bool on);
    static bool getGridFlag();

    // Builds the panel visuals of one document object into this view with
    // a fresh GUI-pin map, merges the map into the top view's and links the
    // new GUI connections (the object's own AddPanelVisuals decides what).
    virtual void BuildVisualsFor(CDocOb* object);

    // --- CVisualOb / CPaintObject ---
    void OnNotify(Notifier* source, int code, void* data) override;
    it_visual_ob* createChildIterator() override { return new it_visual_ob_list(children_); }
    int32_t getGridSize() override;
    void OnChildClicked(CVisualOb* child, uint32_t focusRequest, int32_t extra) override;
    void OnChildReleased(CVisualOb* child) override;
    void Open() override;

    CContainer* getContainer() const { return container_; }

protected:
    // Code 17: build, then size and open what is new while the view is open.
    void childAdded(CDocOb* object);
    CVisualOb* childShowing(CDocOb* object);

    CContainer* container_ = nullptr;
    std::list<CVisualOb*> children_;
};

// A sub-container's controls inside a parent panel.
class control_group : public CMyView_base
{
public:
    explicit control_group(CContainer* container, CDocOb* docObject = nullptr);
    void SetFocus() override;
    Size getMinimumSize() override;
};

// The frame, 8 pixels wide, around one module's visuals on a panel.
class control_frame_grab : public CPaintObject
{
public:
    static constexpr int32_t kMargin = 8;

    // `rect` is the framed child's rect; the frame grows it by the margin.
    control_frame_grab(CDocOb* docObject, const Rect& rect);
    ~control_frame_grab() override;

    it_visual_ob* createChildIterator() override { return new it_visual_ob_single(child_); }
    bool wantsMouseClicks() override { return false; }
    // A press on the margin falls through to the node below.
    bool ContainsPoint(int32_t, int32_t) override { return false; }
    void setSelected(bool selected) override;
    void setRect(const Rect& rect) override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void OnChildMoved(CVisualOb* child) override;

    CVisualOb* getFramedChild() const { return child_; }

private:
    CVisualOb* child_ = nullptr;
};

} // namespace qx
