#pragma once
// The playable panel keyboard: mouse presses and computer keys become note
// on and off messages ("noti" codes 3 and 4) to the module's DSP twin. The
// document object keeps which notes sound, so they outlive an editor that
// closes; its visual only draws and forwards input. GUI thread only.
#include <array>
#include <cstdint>

#include "qx_vst/controls/editors/self_drawing.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/panel/paint_object.h"

namespace qx {

class Ctl_Keyboard2;

// "noti" codes to the DSP twin.
constexpr int32_t kNotifyNoteOn = 3;
constexpr int32_t kNotifyNoteOff = 4;
// Key-flag bit of an auto-repeated key press.
constexpr uint32_t kKeyRepeatFlag = 0x4000;

// The note under (x, y) of a keyboard width x height pixels, 0..127.
int32_t KeyboardNoteAt(int32_t width, int32_t height, int32_t x, int32_t y);
// The note a computer key plays (virtual-key code, lower-case letters as
// upper-case), or -1.
int32_t KeyboardKeyNote(uint32_t key);

// The keyboard's window on the panel: paints through the module and hands
// it every press, move and key.
class CKeyboardVisual : public CPaintObject
{
public:
    explicit CKeyboardVisual(Ctl_Keyboard2* keyboard);
    ~CKeyboardVisual() override;

    void OnNotify(Notifier* source, int code, void* data) override;
    bool wantsMouseClicks() override { return true; }
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    Size getMinimumSize() override { return getPreferredSize(0, 0); }
    void paint(platform::DeviceContext& dc) override;
    void DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoLButtonUp(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoMouseMove(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void DoKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
    // A lost focus or a closing editor lets go of the notes held by a press
    // or a key: their release would never arrive.
    void OnKillFocus() override;
    void Close() override;

    Ctl_Keyboard2* getKeyboard() const { return keyboard_; }

private:
    bool modifierHeld();
    void forget();

    Ctl_Keyboard2* keyboard_;
};

class Ctl_Keyboard2 : public CUG
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_Keyboard2(); }

    Ctl_Keyboard2() = default;
    explicit Ctl_Keyboard2(Module_Info* description) : CUG(description) {}
    ~Ctl_Keyboard2() override;

    // --- ArchiveObject ---
    // The module record, then the panel rectangle (16 bytes).
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- CDocOb / CUG ---
    DocRect getRect(int32_t kind) const override;
    void setRect(int32_t kind, const DocRect& rect) override;
    bool isTitleShown() override { return true; }
    // The notes can no longer sound: all states off, the visual repaints.
    void clearDspObject() override;
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;

    // --- input, in the visual's coordinates (width x height) ---
    void OnLButtonDown(int32_t width, int32_t height, int32_t x, int32_t y);
    // Only while the visual holds the mouse capture.
    void OnMouseMove(int32_t width, int32_t height, int32_t x, int32_t y);
    void OnLButtonUp();
    // modifier: Shift or Ctrl is held.
    void OnKeyDown(uint32_t key, uint32_t flags, bool modifier);
    void OnKeyUp(uint32_t key, bool modifier);
    // Unless hold is on, every sounding note goes off (hold keeps them).
    void ReleaseHeldNotes();
    void paint(platform::DeviceContext& dc, int32_t width, int32_t height);
    // The visual was made: it takes every key of the panel.
    void OnVisualCreated(CVisualOb* visual);
    void OnVisualGone(CVisualOb* visual);

    bool isHold() const { return hold_; }
    int32_t getCurrentNote() const { return currentNote_; }
    bool isNoteOn(int32_t note) const { return note >= 0 && note < 128 && notes_[note] != 0; }

private:
    void noteOn(int32_t note);
    void noteOff(int32_t note);
    void repaint();

    DocRect panelRect_{};
    bool hold_ = false;
    int32_t currentNote_ = -1;
    std::array<uint8_t, 128> notes_{};
    CVisualOb* visual_ = nullptr;
};

// The keyboard class of older projects: it loads and shows the blank
// owner-drawn face (100 x 100, nothing drawn) but plays nothing. Its record
// is the module's, then the panel rectangle from version 111000 on.
class Ctl_Keyboard : public Ctl_SelfDrawing
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_Keyboard(); }

    Ctl_Keyboard() { setDatatype(DT_ENUM); }
    explicit Ctl_Keyboard(Module_Info* description) : Ctl_SelfDrawing(description) { setDatatype(DT_ENUM); }
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
};

} // namespace qx
