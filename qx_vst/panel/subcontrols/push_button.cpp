/*
 * Two buttons share the press handling of CPressedLook, which tracks whether the mouse button is
 * held (mouseDown_) and whether the button looks pushed (sunken_). CMyButton acts at once: it
 * writes 1 when pressed and 0 when released, to the watched parameter and to its own value.
 * CMyBrowseButton2 acts on release: it asks the document for a file chooser and stores the chosen
 * name in fileName_ when the answer comes. EndMousePress and LoseMousePress report whether a press
 * was under way, so each button can decide what its end means.
 */
#include "qx_vst/panel/subcontrols/push_button.h"

#include <array>

#include "qx_vst/document/gui/dialog_hooks.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/gui/generic_parameter.h"
#include "qx_vst/panel/fonts/skin_fonts.h"

namespace qx {

namespace {

using platform::MessageType;
using platform::WindowMessage;

using Face = std::array<uint32_t, kBrowseFaceSize * kBrowseFaceSize>;

// A small button face with three dots ("browse..."), raised or pushed.
Face MakeBrowseFace(bool pushed)
{
    constexpr int32_t N = kBrowseFaceSize;
    Face f;
    f.fill(kFacePixel);
    auto set = [&](int32_t x, int32_t y, uint32_t p) { f[(size_t)(y * N + x)] = p; };
    // Swapping the light and dark edges is what makes the same square look raised or pushed in.
    const uint32_t lit = pushed ? kDarkShadowPixel : kHighlightPixel;
    const uint32_t dark = pushed ? kHighlightPixel : kDarkShadowPixel;
    // The order of the writes settles the corners: the last pass sets the top right and bottom
    // left ones to `lit` again, after the first pass made them `dark`.
    for (int32_t i = 0; i < N; ++i)
    {
        set(i, 0, lit);
        set(0, i, lit);
        set(i, N - 1, dark);
        set(N - 1, i, dark);
        if (i > 0 && i < N - 1)
        {
            set(i, N - 2, pushed ? kLightPixel : kShadowPixel);
            set(N - 2, i, pushed ? kLightPixel : kShadowPixel);
        }
    }
    // The dots are 2 by 2 pixels at columns 5, 9 and 13 of row 13; pushed, they move one pixel
    // right and down with the face.
    const int32_t shift = pushed ? 1 : 0;
    for (int32_t dot = 0; dot < 3; ++dot)
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 2; ++x)
                set(5 + dot * 4 + x + shift, 13 + y + shift, kWindowTextPixel);
    return f;
}

} // namespace

const uint32_t* BrowseButtonFace(int32_t resourceId)
{
    // Both faces are built at the first call and kept, so the returned pointer stays valid and the
    // caller must not free it.
    static const Face up = MakeBrowseFace(false);
    static const Face down = MakeBrowseFace(true);
    if (resourceId == 171)
        return up.data();
    if (resourceId == 172)
        return down.data();
    return nullptr;
}

// --- CMyButton ---

// --- CPressedLook ---

void CPressedLook::BeginMousePress()
{
    // The capture keeps moves and the release coming here when the pointer leaves the button;
    // TrackMousePress and EndMousePress depend on that.
    platform::Window::SetFocus();
    platform::Window::SetCapture();
    mouseDown_ = true;
    sunken_ = true;
    Invalidate();
}

void CPressedLook::TrackMousePress(const platform::Point& p)
{
    if (!mouseDown_)
        return;
    // Dragging off the button raises it and dragging back sinks it again, while mouseDown_ stays
    // set: the press is still going on.
    const bool inside = getClientRect().contains(p);
    if (inside != sunken_)
    {
        sunken_ = inside;
        Invalidate();
    }
}

bool CPressedLook::EndMousePress()
{
    if (!mouseDown_)
        return false;
    // The flags are cleared before the capture is released, so a CaptureChanged arising from that
    // finds no press in LoseMousePress and the press is not ended twice.
    mouseDown_ = false;
    sunken_ = false;
    if (hasCapture())
        platform::Window::ReleaseCapture(getWnd().getHost());
    Invalidate();
    return true;
}

// Ends a press whose capture has already gone elsewhere, so unlike EndMousePress it releases none.
bool CPressedLook::LoseMousePress()
{
    if (!mouseDown_)
        return false;
    mouseDown_ = false;
    sunken_ = false;
    Invalidate();
    return true;
}

CMyButton::CMyButton(const std::wstring& caption) : caption_(caption)
{
    flags_ = VF_CENTRE_H | VF_MENU_TO_PARENT | VF_HAS_TIP | VF_FOCUSABLE | VF_HINT_FROM_PARENT;
}

CMyButton::~CMyButton()
{
    // A button deleted while held leaves nothing pressed behind it.
    if (pressed_)
        Release();
}

void CMyButton::Open()
{
    if (!CreateControlWindow(kChildStyle | WS_TABSTOP))
        return;
    CVisualOb::Open();
}

// The caption gets 4 pixels on each side and 2 above and below: text of 40 by 12 needs 48 by 16.
// Without a font only these margins remain.
Size CMyButton::getMinimumSize()
{
    if (caption_.empty())
        return {20, 15};
    std::shared_ptr<const platform::FontFace> face = FontOf(getSkin(), L"control_edit");
    if (!face)
        return {8, 4};
    const platform::TextMetrics m = face->measure(caption_);
    return {m.width + 8, m.height() + 4};
}

Size CMyButton::getPreferredSize(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    storedSize_ = getMinimumSize();
    return storedSize_;
}

bool CMyButton::getFeatureInfo(int32_t index, FeatureInfo& info)
{
    if (index != 0)
        return false;
    info = FeatureInfo();
    info.name = L"Position";
    info.datatype = DT_FLOAT;
    return true;
}

void CMyButton::Press()
{
    // A held key repeats its press: the value was written once already.
    if (pressed_)
        return;
    // Set before the values are written, so a write that leads back here returns at once.
    pressed_ = true;
    if (generic_parameter* p = generic_parameter::fromNotifier(getWatched()))
        p->setNormalized(1.0);
    setValue(1.0f);
}

void CMyButton::Release()
{
    // Several endings can follow one press (mouse up, lost capture, key up, lost focus, the
    // destructor); the first writes the 0 and the rest do nothing.
    if (!pressed_)
        return;
    pressed_ = false;
    if (generic_parameter* p = generic_parameter::fromNotifier(getWatched()))
        p->setNormalized(0.0);
    setValue(0.0f);
}

void CMyButton::OnMessage(WindowMessage& msg)
{
    switch (msg.type)
    {
    case MessageType::Paint:
        if (msg.dc)
            paint(*msg.dc);
        return;
    case MessageType::LButtonDown:
        Press();
        BeginMousePress();
        return;
    // Only the look follows the pointer: the value stays 1 until the button is released, wherever
    // that happens.
    case MessageType::MouseMove: TrackMousePress(msg.point); return;
    case MessageType::LButtonUp:
        EndMousePress();
        Release();
        return;
    case MessageType::CaptureChanged:
        // The release went to another window: the press ends here.
        if (LoseMousePress())
            Release();
        return;
    case MessageType::KeyDown:
        if (msg.key == platform::VK_SPACE)
        {
            Press();
            sunken_ = true;
            Invalidate();
        }
        return;
    case MessageType::KeyUp:
        if (msg.key == platform::VK_SPACE)
        {
            Release();
            // Stays sunken if the mouse button is still held.
            sunken_ = mouseDown_;
            Invalidate();
        }
        return;
    case MessageType::Char: HandleTabKey(msg.key); return;
    case MessageType::SetFocus:
        Invalidate();
        RequestFocus(0);
        return;
    case MessageType::KillFocus:
        LoseTreeFocus();
        // A space bar held while the focus goes would never be released here.
        if (pressed_ && !mouseDown_)
        {
            // A press by mouse is left alone here, as the mouse release or the loss of the capture
            // ends it.
            Release();
            sunken_ = false;
        }
        Invalidate();
        return;
    default: DefaultHandling(msg); return;
    }
}

void CMyButton::paint(platform::DeviceContext& dc)
{
    const Rect c = getClientRect();
    dc.fillRect(c, kFacePixel);
    DrawButtonFrame(dc, c, sunken_);
    const int32_t shift = sunken_ ? 1 : 0;
    if (std::shared_ptr<const platform::FontFace> face = FontOf(getSkin(), L"control_edit"))
    {
        const Rect inner{c.left + 2, c.top + 2, c.right - 2, c.bottom - 2};
        // With a height of 24 and a face of 12 the text starts at y = 6, or 7 when sunken, so the
        // caption moves with the frame.
        const int32_t y = (c.height() - face->height()) / 2 + shift;
        dc.drawTextLine(caption_, {c.width() / 2 + shift, y}, *face, kWindowTextPixel,
                        platform::TextAlign::Centre, &inner);
    }
    if (hasFocus() && c.width() > 8 && c.height() > 8)
        DrawFocusRect(dc, {c.left + 3, c.top + 3, c.right - 3, c.bottom - 3});
}

// --- CMyBrowseButton2 ---

CMyBrowseButton2::CMyBrowseButton2() : alive_(std::make_shared<bool>(true))
{
    fileName_.Connect(this, kPinFileName, nullptr);
    extension_.Connect(this, kPinExtension, nullptr);
}

// The chooser's callback shares this flag through WhileAlive; clearing it keeps a late answer from
// reaching a deleted button.
CMyBrowseButton2::~CMyBrowseButton2() { *alive_ = false; }

void CMyBrowseButton2::Open()
{
    if (!CreateControlWindow(kChildStyle | WS_TABSTOP | BS_OWNERDRAW))
        return;
    CVisualOb::Open();
}

Size CMyBrowseButton2::getPreferredSize(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    storedSize_ = {20, 20};
    return storedSize_;
}

void CMyBrowseButton2::Browse()
{
    // One chooser at a time: further clicks are ignored until the answer clears busy_. Without a
    // document busy_ is never set, so a later click can still work.
    if (busy_)
        return;
    CQuillexDocBase* doc = getDocument();
    if (!doc)
        return;
    // Set before the call, so that an answer arriving during the call is not overwritten and the
    // button left blocked.
    busy_ = true;
    // The chooser answers later: the panel can close and delete this button
    // before it does. A name not there yet is taken too: the plug's module
    // may be the one that writes it (a recorder's new take).
    doc->BrowseForFileLater(true, extension_.getValue(), fileName_.getValue(),
                            WhileAlive(alive_,
                                       [this](bool chosen, const std::wstring& name) {
                                           // Cleared on a cancel as well, or the button would not
                                           // open again; the old file name then stays.
                                           busy_ = false;
                                           if (chosen)
                                               fileName_.setValue(name);
                                       }),
                            true);
}

void CMyBrowseButton2::OnMessage(WindowMessage& msg)
{
    switch (msg.type)
    {
    case MessageType::Paint:
        if (msg.dc)
        {
            const uint32_t* face = BrowseButtonFace(sunken_ ? 172 : 171);
            const Rect c = getClientRect();
            // The face has a fixed size and is not stretched: a smaller window cuts it off, and a
            // larger one is filled only at the top left.
            for (int32_t y = 0; y < kBrowseFaceSize && y < c.height(); ++y)
                for (int32_t x = 0; x < kBrowseFaceSize && x < c.width(); ++x)
                    msg.dc->setPixel(x, y, face[y * kBrowseFaceSize + x]);
            if (hasFocus() && c.width() > 8 && c.height() > 8)
                DrawFocusRect(*msg.dc, {3, 3, c.right - 3, c.bottom - 3});
        }
        return;
    case MessageType::LButtonDown: BeginMousePress(); return;
    case MessageType::MouseMove: TrackMousePress(msg.point); return;
    case MessageType::LButtonUp:
    {
        // A click is a press and a release over the button.
        const bool over = getClientRect().contains(msg.point);
        // EndMousePress stands first so that it runs even when the pointer is off the button;
        // otherwise the capture and the pressed state would remain.
        if (EndMousePress() && over)
            Browse();
        return;
    }
    // A press that loses the capture is dropped without opening the chooser.
    case MessageType::CaptureChanged: LoseMousePress(); return;
    case MessageType::KeyDown:
        // spaceDown_ filters out key repeats and ties the release to a press that began here, so a
        // space bar pressed in another control and let go over this one opens nothing.
        if (msg.key == platform::VK_SPACE && !spaceDown_)
        {
            spaceDown_ = true;
            sunken_ = true;
            Invalidate();
        }
        return;
    case MessageType::KeyUp:
        if (msg.key == platform::VK_SPACE && spaceDown_)
        {
            spaceDown_ = false;
            sunken_ = mouseDown_;
            Invalidate();
            Browse();
        }
        return;
    case MessageType::Char: HandleTabKey(msg.key); return;
    case MessageType::SetFocus: Invalidate(); return;
    case MessageType::KillFocus:
        LoseTreeFocus();
        // Forgets a held space bar, so its later release does not open the chooser; the look then
        // depends on the mouse alone.
        spaceDown_ = false;
        sunken_ = mouseDown_;
        Invalidate();
        return;
    default: DefaultHandling(msg); return;
    }
}

} // namespace qx
