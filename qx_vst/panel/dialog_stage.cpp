/*
 * Shows one modal dialog at a time inside a panel's top window, and draws its frame, buttons, edit
 * field, spin arrows and message box. A stage is attached to a top window and looked up by
 * document. Show creates the dialog and installs the stage as the host's input filter, so
 * FilterMouse and FilterKey decide which input gets past it. EndDialog hands control back to the
 * stage, which hides the dialog, retires it and posts a command to the reaper window, whose
 * handler deletes it. The filters treat a null current_ as no dialog open.
 */
#include "qx_vst/panel/dialog_stage.h"

#include <algorithm>

#include "qx_vst/panel/subcontrols/sub_control.h"

namespace qx {

using platform::MessageType;
using platform::WindowMessage;

namespace {

// Frame, title bar and the message box's look.
constexpr int32_t kFrame = 3;
// Dialog content starts at y = kFrame + kTitle = 23; the coloured bar itself is painted two pixels
// shorter, which leaves a gap below it.
constexpr int32_t kTitle = 20;
constexpr uint32_t kTitlePixel = 0x2B5797;
constexpr uint32_t kTitleTextPixel = 0xFFFFFF;
// Posted by DialogStage::ended and recognised by Reaper::HandleMessage; both must use the same
// number or retired dialogs stay in memory until the stage goes.
constexpr int32_t kReapCommand = 0x7FFF0002;

// The entry owns its stage; the document pointer serves only as a lookup key here and is never
// dereferenced.
struct StageEntry
{
    CQuillexDocBase* doc;
    std::unique_ptr<DialogStage> stage;
};

std::vector<StageEntry>& Stages()
{
    static std::vector<StageEntry> stages;
    return stages;
}

// The window itself counts as inside, and a null window is inside nothing, so a host without focus
// gives false.
bool IsInside(const platform::Window* w, const platform::Window* ancestor)
{
    for (; w; w = w->getParent())
        if (w == ancestor)
            return true;
    return false;
}

void DrawText(platform::DeviceContext& dc, const std::wstring& text, const Rect& box, uint32_t rgb,
              bool centred)
{
    const std::shared_ptr<const platform::FontFace> face = DialogFont();
    if (!face)
        return;
    // Centres the line vertically: a box 20 high with a face 13 high starts the text 3 pixels
    // below the top.
    const int32_t y = box.top + (box.height() - face->height()) / 2;
    if (centred)
        dc.drawTextLine(text, {box.left + box.width() / 2, y}, *face, rgb, platform::TextAlign::Centre, &box);
    else
        dc.drawTextLine(text, {box.left, y}, *face, rgb, platform::TextAlign::Left, &box);
}

} // namespace

// The face is made once, on the first call. A null result would be kept as well, so callers test
// for null before they measure or draw.
std::shared_ptr<const platform::FontFace> DialogFont()
{
    static const std::shared_ptr<const platform::FontFace> face = [] {
        platform::FaceRequest r;
        r.family = "DejaVu Sans";
        r.pixelHeight = 11;
        r.generic = platform::FontGeneric::Swiss;
        return std::shared_ptr<const platform::FontFace>(platform::FontFace::Create(r));
    }();
    return face;
}

// --- DialogButton ---

DialogButton::DialogButton(std::wstring caption, std::function<void()> onClick, bool isDefault)
    : caption_(std::move(caption)), onClick_(std::move(onClick)), default_(isDefault)
{
}

void DialogButton::Click()
{
    if (onClick_)
        onClick_();
}

// A press is tracked by two flags: mouseDown_ says that it began here, sunken_ that the pointer is
// over the button at the moment. Dragging off and back therefore raises and sinks the button
// without ending the press.
void DialogButton::HandleMessage(WindowMessage& msg)
{
    switch (msg.type)
    {
    case MessageType::Paint:
        if (msg.dc)
        {
            const Rect c = getClientRect();
            msg.dc->fillRect(c, kFacePixel);
            if (default_)
                msg.dc->frameRect(c, kWindowTextPixel);
            // The default button's dark border takes the outermost pixel, so the raised frame
            // moves one pixel in to stay visible.
            const Rect inner = default_ ? c.inflate(-1, -1) : c;
            DrawButtonFrame(*msg.dc, inner, sunken_);
            const int32_t s = sunken_ ? 1 : 0;
            DrawText(*msg.dc, caption_, inner.offset(s, s), kWindowTextPixel, true);
            if (hasFocus() && c.width() > 8 && c.height() > 8)
                DrawFocusRect(*msg.dc, c.inflate(-4, -4));
        }
        return;
    case MessageType::LButtonDown:
        SetFocus();
        SetCapture();
        mouseDown_ = sunken_ = true;
        InvalidateRect(nullptr);
        return;
    case MessageType::MouseMove:
        // Acts only when the pointer crosses the edge, so moves within the button or wholly
        // outside it cause no repaint.
        if (mouseDown_ && getClientRect().contains(msg.point) != sunken_)
        {
            sunken_ = !sunken_;
            InvalidateRect(nullptr);
        }
        return;
    case MessageType::LButtonUp:
        if (mouseDown_)
        {
            // The hit test is kept in a local and both flags are cleared before the capture goes,
            // so a CaptureChanged caused by the release has no press left to cancel and cannot
            // lose the click.
            const bool click = getClientRect().contains(msg.point);
            mouseDown_ = sunken_ = false;
            if (hasCapture())
                ReleaseCapture(getHost());
            InvalidateRect(nullptr);
            if (click)
                Click(); // may end the dialog: nothing of this after it
        }
        return;
    // Losing the capture cancels the press: a later LButtonUp finds mouseDown_ false and does not
    // click.
    case MessageType::CaptureChanged:
        mouseDown_ = sunken_ = false;
        InvalidateRect(nullptr);
        return;
    // Space clicks on its release. Enter does not get this far while the dialog is open, because
    // the stage's FilterKey takes it for OnOk.
    case MessageType::KeyUp:
        if (msg.key == platform::VK_SPACE)
            Click();
        return;
    case MessageType::SetFocus:
    case MessageType::KillFocus: InvalidateRect(nullptr); return;
    default: DefaultHandling(msg); return;
    }
}

// --- DialogEdit ---

DialogEdit::DialogEdit(bool readOnlyMultiLine) : multi_(readOnlyMultiLine) {}

// Replaces the text without calling onChange_, so a change handler may set the text without
// calling itself again. The single-line field cuts the text to kMaxLength; the multi-line one
// keeps all of it.
void DialogEdit::setText(const std::wstring& text)
{
    text_ = text.substr(0, multi_ ? text.size() : kMaxLength);
    caret_ = text_.size();
    InvalidateRect(nullptr);
}

// Runs after each edit by key, with text_ and caret_ already updated, so the callback reads the
// new state.
void DialogEdit::changed()
{
    InvalidateRect(nullptr);
    if (onChange_)
        onChange_();
}

void DialogEdit::HandleMessage(WindowMessage& msg)
{
    switch (msg.type)
    {
    case MessageType::Paint:
        if (msg.dc)
            paint(*msg.dc);
        return;
    case MessageType::LButtonDown: SetFocus(); return;
    case MessageType::KeyDown:
        if (multi_)
            return;
        switch (msg.key)
        {
        // caret_ is an index from 0 to text_.size(). It is tested before the decrement because an
        // unsigned index would wrap round at 0.
        case platform::VK_LEFT: caret_ = caret_ > 0 ? caret_ - 1 : 0; break;
        case platform::VK_RIGHT: caret_ = std::min(text_.size(), caret_ + 1); break;
        case platform::VK_HOME: caret_ = 0; break;
        case platform::VK_END: caret_ = text_.size(); break;
        case platform::VK_DELETE:
            if (caret_ < text_.size())
            {
                text_.erase(caret_, 1);
                changed();
            }
            return;
        default: return;
        }
        InvalidateRect(nullptr);
        return;
    case MessageType::Char:
        if (multi_)
            return;
        // Backspace is handled as a character, while Delete is handled as a key press above.
        if (msg.key == platform::VK_BACK)
        {
            if (caret_ > 0)
            {
                // The caret steps back first and then that character goes: "abc" with the caret at
                // 2 loses index 1 and becomes "ac" with the caret at 1.
                text_.erase(--caret_, 1);
                changed();
            }
            return;
        }
        // Control characters (NUL among them) are never typed into a field.
        if (msg.key < 32 || msg.key == 127 || (msg.key >= 0xD800 && msg.key < 0xE000) ||
            text_.size() >= kMaxLength)
            return;
        // Inserts at the caret and then steps past it: typing b into "ac" at 1 gives "abc" with
        // the caret at 2. One message adds one wchar_t, and halves of a surrogate pair were
        // refused above.
        text_.insert(caret_++, 1, (wchar_t)msg.key);
        changed();
        return;
    case MessageType::SetFocus:
    case MessageType::KillFocus: InvalidateRect(nullptr); return;
    default: DefaultHandling(msg); return;
    }
}

void DialogEdit::paint(platform::DeviceContext& dc)
{
    const Rect c = getClientRect();
    dc.fillRect(c, multi_ ? kFacePixel : kWindowPixel);
    dc.frameRect(c, kFramePixel);
    const std::shared_ptr<const platform::FontFace> face = DialogFont();
    if (!face)
        return;
    const Rect inner = c.inflate(-3, -1);
    if (multi_)
    {
        // Centred lines from the top, split at line breaks.
        int32_t y = inner.top + 2;
        size_t start = 0;
        // The test allows start == size, so an empty last line still takes its turn. For "ab" and
        // "cd" with a break between, start goes 0, 3, 6, and 6 is past the size of 5, which ends
        // the loop.
        while (start <= text_.size() && y < inner.bottom)
        {
            size_t end = text_.find(L'\n', start);
            if (end == std::wstring::npos)
                end = text_.size();
            std::wstring line = text_.substr(start, end - start);
            // A break stored as CR LF leaves the CR at the end of the line, where it would be
            // measured and drawn with the text.
            if (!line.empty() && line.back() == L'\r')
                line.pop_back();
            dc.drawTextLine(line, {inner.left + inner.width() / 2, y}, *face, kWindowTextPixel,
                            platform::TextAlign::Centre, &inner);
            y += face->height();
            start = end + 1;
        }
        return;
    }
    // The caret stays in view: the text scrolls left when it is wider.
    const int32_t y = inner.top + (inner.height() - face->height()) / 2;
    const int32_t caretX = face->measure(text_.substr(0, caret_)).width;
    // Two pixels are kept free for the caret. With an inner width of 100 and the caret at 130 the
    // shift is 32, so the caret is drawn at 98; up to 98 nothing scrolls.
    const int32_t shift = std::max(0, caretX - (inner.width() - 2));
    dc.drawTextLine(text_, {inner.left - shift, y}, *face, kWindowTextPixel, platform::TextAlign::Left,
                    &inner);
    if (hasFocus())
        dc.fillRect({inner.left + caretX - shift, y, inner.left + caretX - shift + 1, y + face->height()},
                    kWindowTextPixel);
}

// --- DialogSpin ---

void DialogSpin::HandleMessage(WindowMessage& msg)
{
    switch (msg.type)
    {
    case MessageType::Paint:
        if (msg.dc)
        {
            const Rect c = getClientRect();
            // The same halving decides the step direction on a press, so the painted halves and
            // the clickable ones agree. With an odd height the lower half gets the extra pixel.
            const int32_t mid = c.height() / 2;
            const Rect up{c.left, c.top, c.right, mid}, down{c.left, mid, c.right, c.bottom};
            for (const Rect& r : {up, down})
            {
                msg.dc->fillRect(r, kFacePixel);
                DrawButtonFrame(*msg.dc, r, false);
            }
            // The up arrow: the down arrow drawn upside down.
            const int32_t cx = c.width() / 2;
            // Row i is 2i + 1 pixels wide, so the rows measure 1, 3 and 5. With mid = 10 the up
            // arrow fills rows 4 to 6 downwards and the down arrow rows 16 to 14 upwards.
            for (int32_t i = 0; i < 3; ++i)
            {
                msg.dc->fillRect({cx - i, mid / 2 - 1 + i, cx + i + 1, mid / 2 + i}, kWindowTextPixel);
                msg.dc->fillRect({cx - i, mid + mid / 2 + 1 - i, cx + i + 1, mid + mid / 2 + 2 - i},
                                 kWindowTextPixel);
            }
        }
        return;
    case MessageType::LButtonDown:
        // A press in the upper half steps by 1, elsewhere by -1. It acts on the press itself, with
        // no capture and no repeat.
        if (onStep_)
            onStep_(msg.point.y < getClientRect().height() / 2 ? 1 : -1);
        return;
    default: DefaultHandling(msg); return;
    }
}

// --- PanelDialog ---

PanelDialog::PanelDialog(std::wstring caption, Size dluSize) : caption_(std::move(caption)), dluSize_(dluSize)
{
}

PanelDialog::~PanelDialog()
{
    // Takes the message box off the host while this window can still reach it; the host would
    // otherwise be left with a pointer to a deleted overlay.
    ShowMessage({});
    // The controls go before the dialog's own window.
    tabOrder_.clear();
    controls_.clear();
}

// Place already includes the left frame and the title, so only the right and bottom frame are
// added. A layout of 200 x 100 units ends at (303, 185) and gives a window of 306 x 188 pixels.
Size PanelDialog::PixelSize(Size dlu)
{
    const Rect c = Place(0, 0, dlu.cx, dlu.cy);
    return {c.right + kFrame, c.bottom + kFrame};
}

// Position and size are scaled and rounded down separately, so neighbours may not meet exactly: x
// = 1 with w = 1 ends at pixel 5, while x = 2 starts at pixel 6.
Rect PanelDialog::Place(int32_t x, int32_t y, int32_t w, int32_t h)
{
    // A dialog unit: a quarter of the font's average width across, an
    // eighth of its height down (6 x 13 pixels for the 11-pixel face).
    auto px = [](int32_t v) { return v * 3 / 2; };
    auto py = [](int32_t v) { return v * 13 / 8; };
    const int32_t left = kFrame + px(x), top = kFrame + kTitle + py(y);
    return {left, top, left + px(w), top + py(h)};
}

// Takes ownership before creating the window, so the child id is the new count and starts at 1. A
// control whose Create fails stays owned but gets no place in the tab order.
void PanelDialog::createControl(std::unique_ptr<platform::Window> w, const Rect& px, uint32_t style)
{
    platform::Window* raw = w.get();
    controls_.push_back(std::move(w));
    if (raw->Create(this, px, kChildStyle | WS_TABSTOP | style, (int32_t)controls_.size()))
        tabOrder_.push_back(raw);
}

// The returned index is the handle for setStaticText and staticText; it stays valid as long as
// entries are only appended.
int32_t PanelDialog::AddStatic(const std::wstring& text, int32_t x, int32_t y, int32_t w, int32_t h,
                               bool centred)
{
    statics_.push_back({text, Place(x, y, w, h), centred});
    return (int32_t)statics_.size() - 1;
}

void PanelDialog::setStaticText(int32_t index, const std::wstring& text)
{
    if (index < 0 || index >= (int32_t)statics_.size())
        return;
    statics_[(size_t)index].text = text;
    const Rect r = statics_[(size_t)index].rect;
    InvalidateRect(&r);
}

const std::wstring& PanelDialog::staticText(int32_t index) const
{
    // The function returns a reference, so the answer for a bad index has to be a string that
    // outlives the call.
    static const std::wstring none;
    return index >= 0 && index < (int32_t)statics_.size() ? statics_[(size_t)index].text : none;
}

// Works once: ended_ is set before the stage is told, so a second call, even from within the
// first, does nothing. The object stays alive afterwards until the reaper runs, which lets the
// calling handler return through it.
void PanelDialog::EndDialog()
{
    if (ended_)
        return;
    ended_ = true;
    if (stage_)
        stage_->ended(*this);
}

// The message box: drawn above every window, in the middle of the dialog.
class PanelDialog::MessageBox : public platform::Overlay
{
public:
    MessageBox(const PanelDialog& dialog, std::wstring text) : text_(std::move(text))
    {
        const Rect r = dialog.getWindowRect();
        // The window rectangle is in the parent's coordinates, so the parent converts it to the
        // screen coordinates that overlays use.
        const Point o = dialog.getParent()->clientToScreen({r.left, r.top});
        const int32_t width = DialogFont() ? DialogFont()->measure(text_).width + 24 : 200;
        const int32_t cx = o.x + r.width() / 2, cy = o.y + r.height() / 2;
        // Subtracting the halved width keeps odd widths whole: a width of 101 runs from cx - 50 to
        // cx + 51.
        rect_ = {cx - width / 2, cy - 22, cx + width - width / 2, cy + 22};
    }
    Rect OverlayRect() const override { return rect_; }
    void PaintOverlay(platform::DeviceContext& dc) override
    {
        const Rect c{0, 0, rect_.width(), rect_.height()};
        dc.fillRect(c, kWindowPixel);
        dc.frameRect(c, kWindowTextPixel);
        DrawText(dc, text_, c.inflate(-6, 0), kWindowTextPixel, true);
    }

private:
    std::wstring text_;
    Rect rect_;
};

// An empty text closes the box. An old box is removed from the host before it is deleted, and its
// area is repainted. The stage's filters look at message_, not at the box, to decide whether a
// message is up.
void PanelDialog::ShowMessage(const std::wstring& text)
{
    platform::WindowHost* host = getHost();
    if (messageBox_ && host)
    {
        host->removeOverlay(messageBox_.get());
        host->InvalidateScreen(messageBox_->OverlayRect());
    }
    messageBox_.reset();
    message_ = text;
    if (message_.empty() || !host)
        return;
    messageBox_ = std::make_unique<MessageBox>(*this, message_);
    host->addOverlay(messageBox_.get());
    host->InvalidateScreen(messageBox_->OverlayRect());
}

bool PanelDialog::create(DialogStage& stage, platform::Window& top)
{
    stage_ = &stage;
    const Size size = PixelSize(dluSize_);
    const Rect area = top.getClientRect();
    // In the middle of the editor; a dialog larger than the editor keeps its
    // top-left corner in view.
    const int32_t x = std::max(0, (area.width() - size.cx) / 2);
    const int32_t y = std::max(0, (area.height() - size.cy) / 2);
    if (!Create(&top, {x, y, x + size.cx, y + size.cy}, kChildStyle | platform::WS_CLIPCHILDREN, 0))
        return false;
    // Comes after Create because the controls made in Build need this window as their existing
    // parent.
    Build();
    return true;
}

void PanelDialog::HandleMessage(WindowMessage& msg)
{
    if (msg.type == MessageType::Paint && msg.dc)
    {
        paint(*msg.dc);
        return;
    }
    DefaultHandling(msg);
}

void PanelDialog::paint(platform::DeviceContext& dc)
{
    const Rect c = getClientRect();
    dc.fillRect(c, kFacePixel);
    DrawButtonFrame(dc, c, false);
    const Rect title{kFrame, kFrame, c.right - kFrame, kFrame + kTitle - 2};
    dc.fillRect(title, kTitlePixel);
    DrawText(dc, caption_, title.inflate(-4, 0), kTitleTextPixel, false);
    // A left-aligned line may run on to the frame: the face is wider than
    // the one the layouts were made for.
    for (const Static& s : statics_)
        DrawText(dc, s.text,
                 s.centred ? s.rect : Rect{s.rect.left, s.rect.top, c.right - kFrame, s.rect.bottom},
                 kWindowTextPixel, s.centred);
}

// --- DialogStage ---

// A window of no size that deletes ended dialogs on the host's next pump,
// after the handler that ended one has returned.
class DialogStage::Reaper : public platform::Window
{
public:
    explicit Reaper(DialogStage& stage) : stage_(stage) {}
    void HandleMessage(WindowMessage& msg) override
    {
        if (msg.type == MessageType::Command && msg.code == kReapCommand)
            stage_.reap();
        else
            DefaultHandling(msg);
    }

private:
    DialogStage& stage_;
};

DialogStage::DialogStage(platform::Window& top) : top_(top), reaper_(std::make_unique<Reaper>(*this))
{
    reaper_->Create(&top, {0, 0, 0, 0}, platform::WS_CHILD, 0);
}

// The covered area and the filter are undone first, while the stage is still whole. The filter is
// cleared only if it is still this stage. Only an open dialog gets OnAbandon; retired ones have
// already ended.
DialogStage::~DialogStage()
{
    if (current_ && top_.getHost())
        top_.getHost()->setCoveredRect({});
    if (filtering_ && top_.getHost() && top_.getHost()->inputFilter() == this)
        top_.getHost()->setInputFilter(nullptr);
    if (current_)
        current_->OnAbandon();
    current_.reset();
    retired_.clear();
    reaper_.reset();
}

// Removes an earlier stage of the same window first, so a window has at most one entry in the
// list.
void DialogStage::Attach(CQuillexDocBase* doc, platform::Window& top)
{
    Detach(top);
    Stages().push_back({doc, std::unique_ptr<DialogStage>(new DialogStage(top))});
}

void DialogStage::Detach(platform::Window& top)
{
    auto& stages = Stages();
    for (auto it = stages.begin(); it != stages.end(); ++it)
        if (&it->stage->top_ == &top)
        {
            // Out of the list first: an abandoned dialog may look for stages.
            std::unique_ptr<DialogStage> gone = std::move(it->stage);
            // Erasing invalidates the iterator, so the function must return here; the stage itself
            // is destroyed on the way out, when gone leaves its scope.
            stages.erase(it);
            return;
        }
}

// Searches from the newest entry, so a document with several windows gets the one attached last. A
// null document matches nothing, and windows that no longer exist are skipped.
DialogStage* DialogStage::For(CQuillexDocBase* doc)
{
    auto& stages = Stages();
    for (auto it = stages.rbegin(); it != stages.rend(); ++it)
        if (it->doc == doc && doc && it->stage->top_.exists())
            return it->stage.get();
    return nullptr;
}

// Refuses a second dialog while one is open. The dialog is taken by value, so on false it is
// already destroyed and the caller cannot try again with it.
bool DialogStage::Show(std::unique_ptr<PanelDialog> dialog)
{
    if (!dialog || current_ || !top_.exists())
        return false;
    if (!dialog->create(*this, top_))
        return false;
    current_ = std::move(dialog);
    current_->BringToTop();
    if (!current_->tabOrder().empty())
        current_->tabOrder().front()->SetFocus();
    else
        current_->SetFocus();
    platform::WindowHost* host = top_.getHost();
    // Gives up a capture still held by some window, so the mouse is not tied to a window behind
    // the dialog.
    platform::Window::ReleaseCapture(host);
    host->setInputFilter(this);
    filtering_ = true;
    // A module's own native window (a hosted plug-in's editor) would hide the dialog.
    host->setCoveredRect(dialogScreenRect());
    return true;
}

// Called through EndDialog, usually from deep inside the dialog's own handlers, so nothing here
// may delete it. A dialog that is not the current one is ignored.
void DialogStage::ended(PanelDialog& dialog)
{
    if (current_.get() != &dialog)
        return;
    top_.getHost()->setCoveredRect({});
    if (filtering_ && top_.getHost()->inputFilter() == this)
        top_.getHost()->setInputFilter(nullptr);
    filtering_ = false;
    // Hidden now, deleted on the next pump: its handler is still running.
    current_->MoveWindow({0, 0, 0, 0});
    top_.SetFocus();
    // The move leaves current_ null, which lets Show accept a new dialog at once and tells
    // FilterKey that the old one has ended.
    retired_.push_back(std::move(current_));
    reaper_->PostCommand(kReapCommand);
}

// Clears every retired dialog at once; if several ended before the pump, the later commands find
// the list empty.
void DialogStage::reap() { retired_.clear(); }

// Needs an open dialog: current_ is used without a test, so callers check it first.
Rect DialogStage::dialogScreenRect() const
{
    const Rect r = current_->getWindowRect();
    const Point o = current_->getParent()->clientToScreen({r.left, r.top});
    return r.movedTo(o.x, o.y);
}

// True swallows the message, false lets it go on to its window.
bool DialogStage::FilterMouse(MessageType type, Point screen, uint32_t /*keyFlags*/)
{
    if (!current_)
        return false;
    // A press outside is swallowed; a release or a move is let through so a
    // press held from before the dialog still ends in its window.
    const bool inside = dialogScreenRect().contains(screen);
    // With a message up, a left press anywhere only closes the message, even when it lands on one
    // of the dialog's buttons.
    if (!current_->message().empty() && type == MessageType::LButtonDown)
    {
        current_->ShowMessage({});
        return true;
    }
    switch (type)
    {
    case MessageType::LButtonDown:
    case MessageType::RButtonDown:
    case MessageType::RButtonUp:
    case MessageType::ContextMenu:
    case MessageType::MouseWheel:
    case MessageType::MouseHWheel: return !inside;
    default: return false;
    }
}

// True swallows the key. Three states are handled in turn: no dialog but the closing key still on
// its way, a message box open, and a dialog open.
bool DialogStage::FilterKey(MessageType type, uint32_t key, uint32_t /*flags*/)
{
    platform::WindowHost* host = top_.getHost();
    if (!current_)
    {
        // The rest of the key that closed the dialog: the panel widget that
        // has the focus again would act on its release (a menu cell opens).
        const bool ending = endingKey_ != 0 && (type == MessageType::Char
                                                    ? key == (endingKey_ == platform::VK_RETURN ? '\r' : 27u)
                                                    : type == MessageType::KeyUp && key == endingKey_);
        // After Enter closes the dialog, its '\r' character is swallowed and the filter stays; its
        // KeyUp is swallowed too and removes the filter. Any other key also removes the filter but
        // passes through.
        if (!ending || type == MessageType::KeyUp)
        {
            endingKey_ = 0;
            if (filtering_ && host && host->inputFilter() == this)
                host->setInputFilter(nullptr);
            filtering_ = false;
        }
        return ending;
    }
    PanelDialog& d = *current_;
    const bool isChar = type == MessageType::Char;
    if (!d.message().empty())
    {
        // The message box takes every key; Enter, Escape and Space close it.
        if (!isChar && type == MessageType::KeyDown &&
            (key == platform::VK_RETURN || key == platform::VK_ESCAPE || key == platform::VK_SPACE))
            d.ShowMessage({});
        return true;
    }
    // The key press has already done the work, so the matching characters are dropped before an
    // edit field or button sees them.
    if (isChar && (key == '\r' || key == 27 || key == '\t'))
        return true;
    if (!isChar && (key == platform::VK_RETURN || key == platform::VK_ESCAPE || key == platform::VK_TAB))
    {
        if (type != MessageType::KeyDown)
            return true;
        if (key == platform::VK_RETURN || key == platform::VK_ESCAPE)
        {
            // OnOk may leave the dialog open, for instance to show a message, so the key is
            // recorded only after current_ is seen to be null. d is not used after the callback
            // for the same reason.
            endingKey_ = 0;
            if (key == platform::VK_RETURN)
                d.OnOk();
            else
                d.OnCancel();
            // Ended: the filter stays for the key's release.
            if (!current_ && host)
            {
                endingKey_ = key;
                // ended has just removed the filter, so it is installed again to catch the rest of
                // this key.
                host->setInputFilter(this);
                filtering_ = true;
            }
        }
        else if (!d.tabOrder().empty())
        {
            const auto& order = d.tabOrder();
            const auto at = std::find(order.begin(), order.end(), host->focus());
            const int32_t n = (int32_t)order.size();
            // With the focus outside the tab order the index is -1, so Tab goes to the first
            // control and Shift+Tab to the last.
            int32_t i = at == order.end() ? -1 : (int32_t)(at - order.begin());
            // Hidden controls (no size) are passed over.
            for (int32_t tries = 0; tries < n; ++tries)
            {
                // Wraps at both ends: with three controls, Tab from 2 goes to 0 and Shift+Tab from
                // 0 goes to 2. The limit of n tries ends the search, with the focus unchanged,
                // when all are hidden.
                i = host->isShiftDown() ? (i <= 0 ? n - 1 : i - 1) : (i + 1) % n;
                if (!order[(size_t)i]->getWindowRect().isEmpty())
                {
                    order[(size_t)i]->SetFocus();
                    break;
                }
            }
        }
        return true;
    }
    // Other keys reach only the dialog's own windows.
    return !IsInside(host->focus(), &d);
}

} // namespace qx
