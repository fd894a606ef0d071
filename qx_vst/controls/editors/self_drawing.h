#pragma once
// Document bases of modules that draw their own panel face through an
// owner-drawn child window: Ctl_SelfDrawing is a control with a value,
// Ctl_SelfDrawing2 a module without one that keeps its own panel rectangle.
// The owner's notifier is the document object's own. GUI thread only.
#include <cstdint>

#include "qx_vst/controls/widgets/control_base.h"
#include "qx_vst/panel/owner_drawn.h"

namespace qx {

// Archives from this version on carry Ctl_SelfDrawing's panel rectangle.
constexpr int32_t kSelfDrawingRectVersion = 111000;

class Ctl_SelfDrawing : public CControl, public hasOwnerDrawn
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_SelfDrawing(); }

    Ctl_SelfDrawing();
    explicit Ctl_SelfDrawing(Module_Info* description);
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // The module record, then the panel rectangle from version 111000 on.
    void Serialize(Archive& ar) override;
    // The module's form; the owner-drawn one, making the visual, stays as it is.
    using hasOwnerDrawn::CreateVisual;
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;
    // The DSP twin's "refr": every visual of this object repaints.
    void Refresh() override { Redraw(); }
    void Redraw() { RequestRedraw(); }
};

class Ctl_SelfDrawing2 : public CUG, public hasOwnerDrawn
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_SelfDrawing2(); }

    Ctl_SelfDrawing2();
    explicit Ctl_SelfDrawing2(Module_Info* description);
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // The module record, then the panel rectangle (always).
    void Serialize(Archive& ar) override;
    // The module's form; the owner-drawn one, making the visual, stays as it is.
    using hasOwnerDrawn::CreateVisual;
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;
    void Refresh() override { RequestRedraw(); }
    DocRect getRect(int32_t kind) const override;
    // An unchanged panel rectangle notifies nothing.
    void setRect(int32_t kind, const DocRect& rect) override;

private:
    DocRect panelRect_{};
};

} // namespace qx
