/*
 * Wraps a single panel and keeps the two sizes in step: a new rect for the decorator resizes the
 * panel, and a resized panel reshapes the decorator through OnChildMoved. Focus and preferred size
 * come from the panel.
 */
#include "qx_vst/panel/patch_automation_decorator.h"

namespace qx {

PatchAutomationDecorator_ui::PatchAutomationDecorator_ui(IGuiHost* host) : automator_(host) {}

PatchAutomationDecorator_ui::~PatchAutomationDecorator_ui() { DeleteOwnedChildren(); }

void PatchAutomationDecorator_ui::setChild(CVisualOb* child)
{
    child_ = child;
    if (child_)
    {
        child_->setFlag(VF_OWNED, true);
        child_->setParent(this);
    }
}

void PatchAutomationDecorator_ui::SetFocus()
{
    if (child_)
        child_->SetFocus();
}

void PatchAutomationDecorator_ui::setRect(const Rect& rect)
{
    // The child fills the decorator from its own origin: {10, 20, 110, 70} gives it {0, 0, 100,
    // 50}.
    if (child_)
        child_->setRect({0, 0, rect.width(), rect.height()});
    CPaintObject::setRect(rect);
}

Size PatchAutomationDecorator_ui::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    storedSize_ = child_ ? child_->getPreferredSize(maxWidth, maxHeight) : Size{};
    return storedSize_;
}

void PatchAutomationDecorator_ui::OnChildMoved(CVisualOb* child)
{
    if (!child)
        return;
    const Rect c = child->getRect();
    const Rect r{rect_.left, rect_.top, rect_.left + c.width(), rect_.top + c.height()};
    // The base setRect is called, since the override would set the child's rect again.
    if (!(r == rect_))
        CPaintObject::setRect(r);
}

} // namespace qx
