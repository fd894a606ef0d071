#pragma once
// Small visuals for the tree tests: a painted probe that records what
// reaches it (clicks, double clicks, paints with their clip and origin,
// repaint requests) and a top node that answers a document.
#include <string>
#include <vector>

#include "qx_vst/document/project/document_base.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/panel/paint_object.h"

namespace qx::test {

struct PaintSeen
{
    platform::Point origin;
    platform::Rect clip; // device pixels of the context
};

class Probe : public CPaintObject
{
public:
    explicit Probe(std::string name = {}, CDocOb* doc = nullptr, int32_t z = 100)
        : CPaintObject(doc), name(std::move(name)), z(z)
    {
    }
    ~Probe() override
    {
        for (CVisualOb* c : kids)
            c->setParent(nullptr);
        if (destroyed)
            *destroyed = true;
    }

    int32_t getZOrder() override { return z; }
    Size getPreferredSize(int32_t, int32_t) override
    {
        storedSize_ = preferred;
        return preferred;
    }
    Size getMinimumSize() override { return minimum; }
    void DoLButtonDblClk(uint32_t, int32_t x, int32_t y) override { doubleClicks.push_back({x, y}); }
    void OnChildClicked(CVisualOb* child, uint32_t focusRequest, int32_t extra) override
    {
        clicksFrom.push_back(child);
        CPaintObject::OnChildClicked(child, focusRequest, extra);
    }
    void paint(platform::DeviceContext& dc) override
    {
        paints.push_back({dc.getViewportOrg(), dc.getClipDevice()});
        if (fill)
            dc.fillRect(getClientRect(), colour);
    }
    void InvalidateRect(const Rect& r) override
    {
        invalidated.push_back(r);
        CPaintObject::InvalidateRect(r);
    }
    std::wstring getHint() override { return hint.empty() ? CPaintObject::getHint() : hint; }
    it_visual_ob* createChildIterator() override { return new it_visual_ob_list(kids); }

    std::string name;
    int32_t z;
    Size preferred{10, 10};
    Size minimum{10, 10};
    bool fill = false;
    uint32_t colour = 0;
    std::wstring hint;
    bool* destroyed = nullptr;
    std::list<CVisualOb*> kids;
    std::vector<Point> doubleClicks;
    std::vector<CVisualOb*> clicksFrom;
    std::vector<PaintSeen> paints;
    std::vector<Rect> invalidated;
};

// A node that scrolls its content by a fixed offset.
class ScrolledProbe : public Probe
{
public:
    using Probe::Probe;
    Point getScrollOffset() const override { return scroll; }
    Point scroll{};
};

// The top of a test tree, with a document for the change hook.
class TopProbe : public Probe, public ITopView
{
public:
    using Probe::Probe;
    ITopView* getTopView() override { return this; }
    GuiPinMap& getGuiPinMap() override { return pins; }
    CQuillexDocBase* getDocument() override { return &doc; }
    int32_t getViewKind() override { return 128; }

    GuiPinMap pins;
    CQuillexDocBase doc;
};

inline std::vector<std::string> childNames(CVisualOb& node)
{
    std::vector<std::string> out;
    std::unique_ptr<it_visual_ob> it(node.createChildIterator());
    for (it->First(); !it->IsDone(); it->Next())
        out.push_back(static_cast<Probe*>(it->CurrentItem())->name);
    return out;
}

// Leaves no process-wide pointer behind for the next test.
inline void resetVisualState()
{
    CVisualOb::setFocusObject(nullptr);
    CVisualOb::setCaptureObject(nullptr);
    CVisualOb::setKeyGrabObject(nullptr);
    CVisualOb::setContextMenuTarget(nullptr);
    CVisualOb::setDragMoved(false);
    CVisualOb::setSelectOnRelease(false);
    CVisualOb::setGrabPoint({});
    CMyView_base::setGridFlag(false);
}

} // namespace qx::test
