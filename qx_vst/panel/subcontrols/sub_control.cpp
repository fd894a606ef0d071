/*
 * Draws the raised and sunken frames, the dotted outline and the arrow, and keeps a widget's
 * window in step with its node in the visual tree. A node's rect is stored first and the window is
 * then placed from it through windowRectFor, both at creation and on later moves. Messages enter
 * through HandleMessage, which relays them to the tool tip, takes out the removal command and
 * passes the rest to OnMessage.
 */
#include "qx_vst/panel/subcontrols/sub_control.h"

#include <algorithm>

namespace qx {

// Two nested one-pixel rings. The dark strokes run the full length and come last, so the top-right
// and bottom-left corners take the dark colour.
void DrawButtonFrame(platform::DeviceContext& dc, const Rect& r, bool pushed)
{
    if (r.width() < 2 || r.height() < 2)
        return;
    const uint32_t outerLit = pushed ? kDarkShadowPixel : kHighlightPixel;
    const uint32_t outerDark = pushed ? kHighlightPixel : kDarkShadowPixel;
    const uint32_t innerLit = pushed ? kShadowPixel : kLightPixel;
    const uint32_t innerDark = pushed ? kLightPixel : kShadowPixel;
    auto frame = [&](const Rect& f, uint32_t lit, uint32_t dark) {
        dc.fillRect({f.left, f.top, f.right - 1, f.top + 1}, lit);
        dc.fillRect({f.left, f.top, f.left + 1, f.bottom - 1}, lit);
        dc.fillRect({f.left, f.bottom - 1, f.right, f.bottom}, dark);
        dc.fillRect({f.right - 1, f.top, f.right, f.bottom}, dark);
    };
    frame(r, outerLit, outerDark);
    frame({r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, innerLit, innerDark);
}

void DrawFocusRect(platform::DeviceContext& dc, const Rect& r)
{
    // Every other pixel of the outline, as the system's dotted pen.
    for (int32_t x = r.left; x < r.right; x += 2)
    {
        dc.setPixel(x, r.top, kWindowTextPixel);
        dc.setPixel(x, r.bottom - 1, kWindowTextPixel);
    }
    for (int32_t y = r.top; y < r.bottom; y += 2)
    {
        dc.setPixel(r.left, y, kWindowTextPixel);
        dc.setPixel(r.right - 1, y, kWindowTextPixel);
    }
}

void DrawDownArrow(platform::DeviceContext& dc, const Rect& r, uint32_t rgb)
{
    // A 7-pixel-wide, 4-row triangle: exact rows, no anti-aliasing.
    const int32_t cx = r.left + r.width() / 2;
    // In a rect 20 high with its top at 0 the rows are 8 to 11, and their widths are 7, 5, 3 and
    // 1.
    const int32_t top = r.top + (r.height() - 4) / 2;
    for (int32_t i = 0; i < 4; ++i)
        dc.fillRect({cx - 3 + i, top + i, cx + 4 - i, top + i + 1}, rgb);
}

void CSubControl::setRect(const Rect& rect)
{
    CVisualOb::setRect(rect);
    // Without a window the stored rect is enough, since CreateControlWindow reads it later.
    if (!hasWindow())
        return;
    getWnd().MoveWindow(windowRectFor(getRectInHostWindow()));
}

bool CSubControl::CreateControlWindow(uint32_t style)
{
    if (hasWindow())
        return true;
    // The hosting window must exist first, so ancestors have to be opened before their
    // sub-controls.
    CWndOb* host = findParentWnd();
    if (!host || !host->hasWindow())
        return false;
    removalPending_ = false;
    return Create(&host->getWnd(), windowRectFor(getRectInHostWindow()), style, 0);
}

void CSubControl::RemoveLater()
{
    // A second request posts nothing, so the parent is asked to delete the widget once.
    if (removalPending_ || !hasWindow())
        return;
    removalPending_ = true;
    // Out of sight and out of reach at once; the object goes on the next pump.
    getWnd().MoveWindow({0, 0, 0, 0});
    PostCommand(kRemoveSelfCommand);
}

void CSubControl::LoseTreeFocus()
{
    if (getFocusObject() == this)
        OnKillFocus();
}

void CSubControl::HandleMessage(platform::WindowMessage& msg)
{
    RelayToolTipEvent(0, 0, 0);
    // Handled here, ahead of OnMessage, so a derived control can't swallow its own removal. A node
    // without a parent is closed but not deleted.
    if (msg.type == platform::MessageType::Command && msg.code == kRemoveSelfCommand)
    {
        // The handler that asked has returned; nothing touches this object
        // after the parent deletes it.
        if (CVisualOb* parent = CVisualOb::getParent())
            parent->RemoveAndDelete(this);
        else
            Close();
        return;
    }
    OnMessage(msg);
}

} // namespace qx
