/*
 * Shows a document object's panel in a child window with a title strip and a close box. OpenIn
 * builds the panel, works out a place inside the parent, creates the window and only then opens
 * the child nodes. The frame is attached to its object as a notifier and tears the view down when
 * the object announces its end. The close box, that notice and the destructor all end in Close,
 * which leaves closed_ set.
 */
#include "qx_vst/panel/view_frame.h"

#include <algorithm>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/vst_plugin/vst_plugin_doc.h"
#include "qx_vst/document/vst_plugin/vst_plugin_panel_hook.h"
#include "qx_vst/panel/container_panel.h"
#include "qx_vst/panel/dialog_stage.h"
#include "qx_vst/platform/menu/popup_menu.h"

namespace qx {

using platform::MessageType;
using platform::WindowMessage;

namespace {

constexpr int32_t kCloseCommand = 0x7FFF0010;
constexpr uint32_t kFrameStyle =
    platform::WS_CHILD | platform::WS_VISIBLE | platform::WS_CLIPCHILDREN | platform::WS_CLIPSIBLINGS;
constexpr int32_t kFrameId = 40;

} // namespace

CQuillexViewFrame::CQuillexViewFrame(CDocOb* object, int32_t kind, std::wstring title)
    : title_(std::move(title))
{
    viewKind_ = kind;
    setDocObject(object);
    // Attaching brings the going-away notice to OnNotify. A frame without an object is allowed,
    // but OpenIn refuses it.
    if (object)
        static_cast<Notifier*>(object)->Attach(this);
}

CQuillexViewFrame::~CQuillexViewFrame()
{
    // The object is null here if it went first, since OnNotify has then already detached and
    // cleared it. Detaching before Close keeps notices from reaching a frame that is being taken
    // down.
    if (CDocOb* object = getDocObject())
        static_cast<Notifier*>(object)->Detach(this);
    Close();
    DeleteOwnedChildren();
}

void CQuillexViewFrame::OnNotify(Notifier* source, int code, void* data)
{
    if (code == NOTIFY_GOING_AWAY && source && source == static_cast<Notifier*>(getDocObject()))
    {
        // The object goes: its view goes now, while the object and what it
        // holds (its children, its programs) are whole; the owner deletes
        // the closed frame later.
        source->Detach(this);
        Close();
        DeleteOwnedChildren();
        // Cleared last, so the children can still reach the object while they are closed and
        // deleted. Left set, it would have the destructor detach from an object that no longer
        // exists.
        setDocObject(nullptr);
        return;
    }
    CQuillexViewBase::OnNotify(source, code, data);
}

bool CQuillexViewFrame::build()
{
    CDocOb* object = getDocObject();
    if (auto* container = dynamic_cast<CContainer*>(object))
        BuildContainerPanel(*container, *this);
    else if (auto* plugin = dynamic_cast<Ctl_VST_Plugin*>(object))
    {
        // A plug-in gets a panel if a builder is installed, the panel view was asked for and the
        // plug-in is loaded. Otherwise nothing is built here, and the result rests on panelRoot_
        // alone.
        IVstPluginPanelBuilder* builder = getVstPluginPanelBuilder();
        if (builder && viewKind_ == kViewPanel && plugin->getWrapper().isLoaded())
            builder->BuildPanel(*plugin, this, getGuiPinMap());
    }
    return panelRoot_ != nullptr;
}

bool CQuillexViewFrame::OpenIn(platform::Window& parent)
{
    if (isOpen() || !parent.exists() || !getDocObject())
        return false;
    if (!build())
        return false;
    const Rect area = parent.getClientRect();
    const DocRect stored = getDocObject()->getViewRect(viewKind_);
    Rect r{stored[0], stored[1], stored[2], stored[3]};
    // With no stored rect the panel chooses its size in the area below the title strip, whose
    // height is then added back.
    if (r.isEmpty())
    {
        const Size s = panelRoot_->getPreferredSize(area.width(), std::max(0, area.height() - kTitleHeight));
        r = {0, 0, s.cx, s.cy + kTitleHeight};
    }
    // Inside the editor's window, whatever was stored.
    const int32_t w = std::clamp(r.width(), 1, std::max(1, area.width()));
    // Leaves at least one row of panel under the title. The inner max keeps the upper bound from
    // falling below the lower one in a tiny parent, which std::clamp does not allow.
    const int32_t h = std::clamp(r.height(), kTitleHeight + 1, std::max(kTitleHeight + 1, area.height()));
    // Uses the width already limited: in an area 300 wide, a frame 100 wide stored at left 250
    // moves to 200.
    const int32_t left = std::clamp(r.left, 0, std::max(0, area.width() - w));
    const int32_t top = std::clamp(r.top, 0, std::max(0, area.height() - h));
    const Rect placed{left, top, left + w, top + h};
    if (!Create(&parent, placed, kFrameStyle, kFrameId))
    {
        // Undoes build, so a later attempt doesn't add a second panel or second pins to what this
        // one left.
        DeleteOwnedChildren();
        getGuiPinMap().clear();
        return false;
    }
    // Layout comes after Create and before Open: sub-controls create their windows while opening,
    // and need both a hosting window and their final rects.
    setRect(placed);
    CVisualOb::Open();
    EnableToolTips(true);
    InvalidateRect(nullptr);
    return true;
}

void CQuillexViewFrame::setRect(const Rect& rect)
{
    if (panelRoot_)
    {
        const Rect inner{0, kTitleHeight, rect.width(), std::max(kTitleHeight, rect.height())};
        // The returned size is dropped, but the call matters for nodes that record their size
        // while being measured, as the slider does in storedSize_.
        panelRoot_->getPreferredSize(inner.width(), inner.height());
        panelRoot_->setRect(inner);
    }
    CWndOb::setRect(rect);
}

void CQuillexViewFrame::Close()
{
    // Popup menus are closed first, while the window still exists and can name its host. On a
    // repeated call, such as the destructor's, the host is null and this step is skipped.
    if (platform::WindowHost* host = exists() ? getHost() : nullptr)
        platform::ClosePopupMenus(host);
    CQuillexViewBase::Close();
    if (Window::exists())
        Window::Destroy();
    closed_ = true;
}

Rect CQuillexViewFrame::getCloseBoxRect()
{
    const int32_t width = CVisualOb::getRect().width();
    // The same inset is used above and to the right, which centres the box in the title's height.
    const int32_t inset = (kTitleHeight - kCloseBox) / 2;
    return {width - inset - kCloseBox, inset, width - inset, inset + kCloseBox};
}

void CQuillexViewFrame::paintTitle(platform::DeviceContext& dc)
{
    const int32_t width = CVisualOb::getRect().width();
    dc.fillRect({0, 0, width, kTitleHeight}, kTitlePixel);
    const Rect box = getCloseBoxRect();
    // Without a font the title text is left out, but the close box is still drawn and can be
    // clicked.
    if (const std::shared_ptr<const platform::FontFace> face = DialogFont())
    {
        const Rect text{4, 0, box.left - 2, kTitleHeight};
        dc.drawTextLine(title_, {text.left, (kTitleHeight - face->height()) / 2}, *face, kTitleTextPixel,
                        platform::TextAlign::Left, &text);
    }
    // The close box: a framed square with a cross.
    dc.frameRect(box, kTitleTextPixel);
    // Each step sets one pixel of both diagonals, starting 3 pixels in so the cross stays clear of
    // the frame.
    for (int32_t d = 3; d < kCloseBox - 3; ++d)
    {
        dc.setPixel(box.left + d, box.top + d, kTitleTextPixel);
        dc.setPixel(box.right - 1 - d, box.top + d, kTitleTextPixel);
    }
}

void CQuillexViewFrame::HandleMessage(WindowMessage& msg)
{
    switch (msg.type)
    {
    case MessageType::Paint:
        if (msg.dc)
        {
            // The title goes on after the tiles, so panel content can't cover it.
            PaintTiled(*msg.dc);
            paintTitle(*msg.dc);
        }
        return;
    case MessageType::LButtonDown:
        // Presses on the title strip stop here and don't reach the panel's nodes.
        if (msg.point.y < kTitleHeight)
        {
            // Closed once the click's dispatch is over.
            if (getCloseBoxRect().contains(msg.point) && !closed_)
            {
                // Set before the command is handled, so a second click in the meantime doesn't
                // post another. The window itself stays until Close runs.
                closed_ = true;
                PostCommand(kCloseCommand);
            }
            return;
        }
        break;
    case MessageType::Command:
        if (msg.code == kCloseCommand)
        {
            Close();
            return;
        }
        break;
    default: break;
    }
    CQuillexViewBase::HandleMessage(msg);
}

} // namespace qx
