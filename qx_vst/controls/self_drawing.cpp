/*
 * Two module documents that leave their panel drawing to hasOwnerDrawn and differ in where the
 * panel rectangle lives. The first relies on its control base for it; the second stores it itself
 * and notifies listeners when it changes.
 */
#include "qx_vst/controls/self_drawing.h"

#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"

namespace qx {

const ArchiveClass Ctl_SelfDrawing::kArchiveClass("Ctl_SelfDrawing", 1, &Ctl_SelfDrawing::CreateObject);
const ArchiveClass Ctl_SelfDrawing2::kArchiveClass("Ctl_SelfDrawing2", 1, &Ctl_SelfDrawing2::CreateObject);

namespace {
// The object's own notifier (a control is also a parameter, a notifier of its own).
Notifier* OwnNotifier(CDocOb* object) { return static_cast<Notifier*>(object); }
} // namespace

Ctl_SelfDrawing::Ctl_SelfDrawing() : hasOwnerDrawn(OwnNotifier(this), true) {}

Ctl_SelfDrawing::Ctl_SelfDrawing(Module_Info* description)
    : CControl(description), hasOwnerDrawn(OwnNotifier(this), true)
{
}

void Ctl_SelfDrawing::Serialize(Archive& ar)
{
    // Goes straight to CUG's record, not through CControl. The rectangle is read only from
    // kSelfDrawingRectVersion on, since an earlier document has no such bytes and the read would
    // eat into what follows.
    CUG::Serialize(ar);
    if (ar.getDocumentVersion() >= kSelfDrawingRectVersion)
        SerializePanelRect(ar);
}

void Ctl_SelfDrawing::CreateVisual(CVisualOb* target, GuiPinMap&) { hasOwnerDrawn::CreateVisual(target); }

Ctl_SelfDrawing2::Ctl_SelfDrawing2() : hasOwnerDrawn(OwnNotifier(this), true) {}

Ctl_SelfDrawing2::Ctl_SelfDrawing2(Module_Info* description)
    : CUG(description), hasOwnerDrawn(OwnNotifier(this), true)
{
}

void Ctl_SelfDrawing2::Serialize(Archive& ar)
{
    CUG::Serialize(ar);
    RequireLoadingArchive(ar, "self-drawing module");
    // Read into a local first, so a failed read leaves panelRect_ as it was.
    DocRect r{};
    for (int32_t& v : r)
        ar >> v; // EndOfFile on a rectangle cut short
    panelRect_ = r;
}

void Ctl_SelfDrawing2::CreateVisual(CVisualOb* target, GuiPinMap&) { hasOwnerDrawn::CreateVisual(target); }

DocRect Ctl_SelfDrawing2::getRect(int32_t kind) const
{
    return kind == kViewPanel ? panelRect_ : CUG::getRect(kind);
}

void Ctl_SelfDrawing2::setRect(int32_t kind, const DocRect& rect)
{
    if (kind != kViewPanel)
    {
        CUG::setRect(kind, rect);
        return;
    }
    // An unchanged rectangle sends nothing, so a listener that sets the same one again does not
    // start a loop.
    if (rect == panelRect_)
        return;
    panelRect_ = rect;
    // The pointer carries the view kind as a number; it must not be dereferenced.
    CDocOb::NotifyAll(NOTIFY_RECT, reinterpret_cast<void*>(intptr_t{kViewPanel}));
}

} // namespace qx
