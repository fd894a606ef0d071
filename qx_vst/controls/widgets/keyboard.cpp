/*
 * Turns mouse presses, drags and computer keys into note on and off messages, and draws the keys
 * with the sounding ones in red. The visual forwards each event with its current size to the
 * module, which works out the note, updates its table of 128 note states and notifies the DSP twin
 * if it has one. Both repaint requests and the end of the module come back to the visual through
 * OnNotify. Mouse and keys share one current note and one hold switch, the top left corner. Either
 * side may go first, so each clears its pointer to the other and the shared key grab.
 */
#include "qx_vst/controls/widgets/keyboard.h"

#include <algorithm>

#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/window/window.h"

namespace qx {

const ArchiveClass Ctl_Keyboard2::kArchiveClass("Ctl_Keyboard2", 1, &Ctl_Keyboard2::CreateObject);
const ArchiveClass Ctl_Keyboard::kArchiveClass("Ctl_Keyboard", 1, &Ctl_Keyboard::CreateObject);

namespace {
// Half-key index within an octave (14 half keys) -> semitone.
constexpr int32_t kHalfKeySemitone[14] = {0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 11};
constexpr int32_t kFirstNote = 36;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kSounding = 0x0000FF; // red, as a COLORREF
// Green for the corner letter while hold is on; the grey below is for hold off.
constexpr uint32_t kHoldOn = 0x00F000;
constexpr uint32_t kHoldOff = 0x646464;

// Width of a white key in pixels: 120 gives 6, and the least is 4, so the divisions by it cannot
// hit zero. Hit testing and painting both use it and have to agree.
int32_t keyWidth(int32_t width) { return width / 50 + 4; }
} // namespace

// Counts in half keys: even indices are white keys, odd ones the gaps between them. With width 120
// (w = 6) and x = 5, b is 1 and k is 0, so the upper half gives note 37 and the lower half 36.
// Gaps 5 and 13 of an octave hold no black key, so there the white key under the point counts at
// any height.
int32_t KeyboardNoteAt(int32_t width, int32_t height, int32_t x, int32_t y)
{
    const int32_t w = keyWidth(width);
    const int32_t b = 2 * ((x + w / 2) / w) - 1;
    const int32_t k = 2 * (x / w);
    const int32_t bm = ((b % 14) + 14) % 14;
    const bool black = b >= 0 && bm != 5 && bm != 13;
    const int32_t i = (y < height / 2 && black) ? b : k;
    // Points left of the first key give negative indices: floor, then clamp.
    const int32_t octave = i >= 0 ? i / 14 : -((-i + 13) / 14);
    // Now 0..13, a valid table index. For x = -6 and w = 6, i is -2, octave -1 and p 12, which
    // gives 11 - 12 + 36 = 35.
    const int32_t p = i - 14 * octave;
    return std::clamp(kHalfKeySemitone[p] + 12 * octave + kFirstNote, 0, 127);
}

int32_t KeyboardKeyNote(uint32_t key)
{
    struct Entry
    {
        char key;
        int8_t note;
    };
    // Two rows laid out like piano keys: the lower starts at Z = 48, the upper an octave higher at
    // Q = 60. Together they cover 48 to 76 without a gap.
    static constexpr Entry kMap[] = {
        {'Z', 48}, {'S', 49}, {'X', 50}, {'D', 51}, {'C', 52}, {'V', 53}, {'G', 54}, {'B', 55},
        {'H', 56}, {'N', 57}, {'J', 58}, {'M', 59}, {'Q', 60}, {'2', 61}, {'W', 62}, {'3', 63},
        {'E', 64}, {'R', 65}, {'5', 66}, {'T', 67}, {'6', 68}, {'Y', 69}, {'7', 70}, {'U', 71},
        {'I', 72}, {'9', 73}, {'O', 74}, {'0', 75}, {'P', 76},
    };
    if (key >= 'a' && key <= 'z')
        key -= 32;
    for (const Entry& e : kMap)
        if ((uint32_t)e.key == key)
            return e.note;
    return -1;
}

// --- CKeyboardVisual ---

CKeyboardVisual::CKeyboardVisual(Ctl_Keyboard2* keyboard) : CPaintObject(keyboard), keyboard_(keyboard)
{
    keyboard_->Attach(this);
}

CKeyboardVisual::~CKeyboardVisual() { forget(); }

void CKeyboardVisual::forget()
{
    if (!keyboard_)
        return;
    // The notes have to go off while the pointer is still set and the module still attached.
    // Clearing the pointer afterwards turns a second call into a no-op.
    keyboard_->ReleaseHeldNotes();
    keyboard_->OnVisualGone(this);
    keyboard_->Detach(this);
    keyboard_ = nullptr;
    if (getCaptureObject() == this)
        setCaptureObject(nullptr);
}

void CKeyboardVisual::OnNotify(Notifier* source, int code, void* data)
{
    if (keyboard_ && source == static_cast<Notifier*>(keyboard_))
    {
        if (code == NOTIFY_REPAINT)
        {
            Invalidate();
            return;
        }
        if (code == NOTIFY_GOING_AWAY)
        {
            // The module is going: it keeps nothing of ours.
            keyboard_->OnVisualGone(this);
            // From here on input, painting and forget() find no module and do nothing.
            keyboard_ = nullptr;
        }
    }
    CPaintObject::OnNotify(source, code, data); // may delete this node
}

// Stored as well: the panel's groups lay their children out by the stored size.
Size CKeyboardVisual::getPreferredSize(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    storedSize_ = {120, 19};
    return storedSize_;
}

void CKeyboardVisual::paint(platform::DeviceContext& dc)
{
    if (keyboard_)
        keyboard_->paint(dc, rect_.width(), rect_.height());
}

void CKeyboardVisual::DoLButtonDown(uint32_t /*keyFlags*/, int32_t x, int32_t y)
{
    if (!keyboard_)
        return;
    // The corner is the hold switch, not a key. Without the capture, DoMouseMove forwards nothing,
    // so a drag that starts there plays no notes.
    if (!(x <= 10 && y <= 10))
        SetCapture();
    keyboard_->OnLButtonDown(rect_.width(), rect_.height(), x, y);
}

void CKeyboardVisual::DoLButtonUp(uint32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/)
{
    if (getCaptureObject() == this)
        ReleaseCapture();
    if (keyboard_)
        keyboard_->OnLButtonUp();
}

void CKeyboardVisual::DoMouseMove(uint32_t /*keyFlags*/, int32_t x, int32_t y)
{
    if (keyboard_ && getCaptureObject() == this)
        keyboard_->OnMouseMove(rect_.width(), rect_.height(), x, y);
}

bool CKeyboardVisual::modifierHeld()
{
    platform::WindowHost* host = findWindowHost();
    return host && (host->isShiftDown() || host->isControlDown());
}

void CKeyboardVisual::DoKeyDown(uint32_t key, uint32_t /*repeat*/, uint32_t flags)
{
    if (keyboard_)
        keyboard_->OnKeyDown(key, flags, modifierHeld());
}

void CKeyboardVisual::DoKeyUp(uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (keyboard_)
        keyboard_->OnKeyUp(key, modifierHeld());
}

void CKeyboardVisual::OnKillFocus()
{
    CPaintObject::OnKillFocus();
    if (keyboard_)
        keyboard_->ReleaseHeldNotes();
}

void CKeyboardVisual::Close()
{
    if (keyboard_)
        keyboard_->ReleaseHeldNotes();
    CPaintObject::Close();
}

// --- Ctl_Keyboard2 ---

Ctl_Keyboard2::~Ctl_Keyboard2()
{
    // The key grab is shared by all visuals, so it is cleared only if it still belongs to this
    // keyboard's one.
    if (visual_ && CVisualOb::getKeyGrabObject() == visual_)
        CVisualOb::setKeyGrabObject(nullptr);
}

void Ctl_Keyboard2::Serialize(Archive& ar)
{
    CUG::Serialize(ar);
    panelRect_ = ReadPanelRect(ar, "keyboard");
}

DocRect Ctl_Keyboard2::getRect(int32_t kind) const
{
    return kind == kViewPanel ? panelRect_ : CUG::getRect(kind);
}

void Ctl_Keyboard2::setRect(int32_t kind, const DocRect& rect)
{
    if (kind == kViewPanel)
        ReplacePanelRect(*this, panelRect_, rect);
    else
        CUG::setRect(kind, rect);
}

void Ctl_Keyboard2::clearDspObject()
{
    // Cleared directly rather than through noteOff, so no messages go to a twin that is being
    // dropped.
    notes_.fill(0);
    repaint();
    CUG::clearDspObject();
}

void Ctl_Keyboard2::CreateVisual(CVisualOb* target, GuiPinMap& /*pins*/)
{
    if (!target)
        return;
    target->setFlag(VF_KEEP_WIDTH | VF_KEEP_HEIGHT, true);
    auto* visual = new CKeyboardVisual(this);
    visual->setFlag(VF_OWNED, true);
    visual->setRect({0, 0, 120, 19});
    target->AddChild(visual);
    OnVisualCreated(visual);
}

void Ctl_Keyboard2::OnVisualCreated(CVisualOb* visual)
{
    visual_ = visual;
    CVisualOb::setKeyGrabObject(visual);
}

void Ctl_Keyboard2::OnVisualGone(CVisualOb* visual)
{
    // Both tests compare with the visual that is leaving: if a newer one has already taken over
    // the grab and visual_, the end of the older one leaves them alone.
    if (CVisualOb::getKeyGrabObject() == visual)
        CVisualOb::setKeyGrabObject(nullptr);
    if (visual_ == visual)
        visual_ = nullptr;
}

// The note indexes the table unchecked and must be 0..127. KeyboardNoteAt clamps to that range,
// and the key handlers turn away -1.
void Ctl_Keyboard2::noteOn(int32_t note)
{
    notes_[note] = 1;
    // A module without its DSP twin still draws the note.
    if (getDspObject())
        SendNotifyToDsp(kNotifyNoteOn, note);
}

void Ctl_Keyboard2::noteOff(int32_t note)
{
    notes_[note] = 0;
    if (getDspObject())
        SendNotifyToDsp(kNotifyNoteOff, note);
}

void Ctl_Keyboard2::repaint() { NotifyAll(NOTIFY_REPAINT); }

void Ctl_Keyboard2::OnLButtonDown(int32_t width, int32_t height, int32_t x, int32_t y)
{
    if (x <= 10 && y <= 10)
    {
        hold_ = !hold_;
        // Switching hold off silences all the notes it had kept, since no release will come for
        // them.
        if (!hold_)
            for (int32_t n = 0; n < 128; ++n)
                if (notes_[n])
                    noteOff(n);
        repaint();
        return;
    }
    const int32_t note = KeyboardNoteAt(width, height, x, y);
    currentNote_ = note;
    // With hold on a press toggles: the first press of a key sounds it, the next one stops it.
    // With hold off a note that already sounds, say from a computer key, gets no second note on.
    if (hold_ && notes_[note])
        noteOff(note);
    else if (!notes_[note])
        noteOn(note);
    repaint();
}

void Ctl_Keyboard2::OnMouseMove(int32_t width, int32_t height, int32_t x, int32_t y)
{
    const int32_t note = KeyboardNoteAt(width, height, x, y);
    if (note == currentNote_)
        return;
    const int32_t previous = currentNote_;
    // The new note starts before the previous one ends, so a drag overlaps them. With hold on,
    // each key entered is toggled and the one left stays as it is.
    if (hold_ && notes_[note])
        noteOff(note);
    else if (!notes_[note])
        noteOn(note);
    currentNote_ = note;
    if (!hold_ && previous >= 0 && notes_[previous])
        noteOff(previous);
    repaint();
}

void Ctl_Keyboard2::OnLButtonUp()
{
    if (!hold_ && currentNote_ >= 0 && notes_[currentNote_])
    {
        noteOff(currentNote_);
        repaint();
    }
    currentNote_ = -1;
}

void Ctl_Keyboard2::OnKeyDown(uint32_t key, uint32_t flags, bool modifier)
{
    const int32_t note = KeyboardKeyNote(key);
    // Auto-repeat has to be ignored, or a key kept down with hold on would toggle its note again
    // and again.
    if ((flags & kKeyRepeatFlag) || modifier || note < 0)
        return;
    if (hold_ && notes_[note])
        noteOff(note);
    else if (!notes_[note])
        noteOn(note);
    currentNote_ = note;
    repaint();
}

void Ctl_Keyboard2::OnKeyUp(uint32_t key, bool modifier)
{
    const int32_t note = KeyboardKeyNote(key);
    if (modifier || note < 0 || hold_)
        return;
    if (notes_[note])
        noteOff(note);
    repaint();
}

void Ctl_Keyboard2::ReleaseHeldNotes()
{
    if (hold_)
        return;
    bool any = false;
    // All notes are scanned because several computer keys can be down at once, while currentNote_
    // remembers just the latest.
    for (int32_t n = 0; n < 128; ++n)
        if (notes_[n])
        {
            noteOff(n);
            any = true;
        }
    currentNote_ = -1;
    if (any)
        repaint();
}

void Ctl_Keyboard2::paint(platform::DeviceContext& dc, int32_t width, int32_t height)
{
    using platform::PixelFromColorRef;
    const int32_t w = keyWidth(width);
    const uint32_t black = PixelFromColorRef(kBlack);
    const uint32_t red = PixelFromColorRef(kSounding);
    dc.fillRect({0, 0, width, height}, PixelFromColorRef(kWhite));
    int32_t note = kFirstNote;
    for (int32_t x = 0; x < width; x += w)
    {
        if (note < 128 && notes_[note])
            dc.fillRect({x, 0, x + w, height}, red);
        dc.line({x, 0}, {x, height}, black);
        // Steps to the next white key: one semitone after E and B, otherwise two. From 40, 42 % 12
        // is 6, so 41 follows.
        note += (note + 2) % 12 == 1 || (note + 2) % 12 == 6 ? 1 : 2;
    }
    const int32_t bw = 2 * w / 3;
    int32_t blackNote = kFirstNote + 1;
    for (int32_t x = bw, j = 1; x < width; x += w, ++j)
    {
        // Every third and seventh gap has no black key. blackNote stays put there, because the
        // step before it already added 3: 39 goes to 42, and 46 to 49.
        if (j % 7 == 0 || j % 7 == 3)
            continue;
        const bool on = blackNote < 128 && notes_[blackNote];
        dc.fillRect({x, 0, x + bw, height / 2}, on ? red : black);
        blackNote += (blackNote + 2) % 12 == 0 || (blackNote + 2) % 12 == 5 ? 3 : 2;
    }
    // The letter T marks the hold corner. It is drawn last so that the keys do not cover it;
    // without a font only the letter is missing and the corner still switches.
    const SkinFontSelector font(visual_ ? visual_->getSkin() : nullptr, L"tty");
    if (font.font)
    {
        const uint32_t colour = PixelFromColorRef(hold_ ? kHoldOn : kHoldOff);
        const platform::TextMetrics t = font.font->measure(L"T");
        dc.fillRect({0, 0, t.width, t.height()}, PixelFromColorRef(kWhite)); // opaque
        dc.drawTextLine(L"T", {0, 0}, *font.font, colour, platform::TextAlign::Left, nullptr);
    }
}

} // namespace qx
