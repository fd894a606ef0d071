#pragma once
// Dialogs drawn by the project inside the editor window. Each editor's top
// window has one stage; a dialog is a virtual window on top of the panel,
// modal to it by an input filter (clicks outside the dialog and keys
// outside its controls are swallowed), without a nested event loop: a
// dialog acts in its own handlers (OK, Cancel) and ends itself. One dialog
// at a time per editor: a second is refused while one is open. Closing the
// editor abandons the open dialog (nothing applied). Enter is the default
// button, Escape Cancel, Tab and Shift+Tab move between the controls.
// GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/platform/font/font_face.h"
#include "qx_vst/platform/window/window.h"

namespace qx {

using platform::Point;
using platform::Rect;
using platform::Size;

class CQuillexDocBase;
class DialogStage;

// The face every dialog's text is drawn in (a sans face of 11 pixels).
std::shared_ptr<const platform::FontFace> DialogFont();

// A push button; `onClick` runs on a click (press and release over it),
// Space, or Enter for the dialog's default button.
class DialogButton : public platform::Window
{
public:
    DialogButton(std::wstring caption, std::function<void()> onClick, bool isDefault = false);
    const std::wstring& caption() const { return caption_; }
    bool isDefault() const { return default_; }
    void Click();
    void HandleMessage(platform::WindowMessage& msg) override;

private:
    std::wstring caption_;
    std::function<void()> onClick_;
    bool default_;
    bool mouseDown_ = false;
    bool sunken_ = false;
};

// An edit field of one line, or a read-only multi-line text; `onChange`
// runs after every typed change.
class DialogEdit : public platform::Window
{
public:
    explicit DialogEdit(bool readOnlyMultiLine = false);
    const std::wstring& text() const { return text_; }
    // No change handler runs; the caret goes to the end.
    void setText(const std::wstring& text);
    void setOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }
    void HandleMessage(platform::WindowMessage& msg) override;

    // What a field holds at most (a typed character past it is dropped).
    static constexpr size_t kMaxLength = 1024;

private:
    void changed();
    void paint(platform::DeviceContext& dc);

    bool multi_;
    std::wstring text_;
    size_t caret_ = 0;
    std::function<void()> onChange_;
};

// An up-down control: `onStep` gets +1 for a click on its upper half, -1
// for the lower.
class DialogSpin : public platform::Window
{
public:
    explicit DialogSpin(std::function<void(int32_t)> onStep) : onStep_(std::move(onStep)) {}
    void HandleMessage(platform::WindowMessage& msg) override;

private:
    std::function<void(int32_t)> onStep_;
};

class PanelDialog : public platform::Window
{
public:
    // `dluSize`: the client area in dialog units.
    PanelDialog(std::wstring caption, Size dluSize);
    ~PanelDialog() override;

    const std::wstring& caption() const { return caption_; }
    bool isEnded() const { return ended_; }
    DialogStage* stage() const { return stage_; }
    // The message shown over the dialog (a refused field); empty: none.
    const std::wstring& message() const { return message_; }
    // Shows a message box over the dialog until Enter, Escape, Space or a
    // click; empty removes it.
    void ShowMessage(const std::wstring& text);

    // Enter and the default button, Escape and the close box.
    virtual void OnOk() = 0;
    virtual void OnCancel() = 0;
    // The editor closes under the dialog: nothing to apply.
    virtual void OnAbandon() {}

    // The controls, in tab order; the first gets the focus.
    const std::vector<platform::Window*>& tabOrder() const { return tabOrder_; }
    void HandleMessage(platform::WindowMessage& msg) override;

    // Dialog units to pixels of the dialog window (the frame and title bar
    // come before the client area).
    static Rect Place(int32_t x, int32_t y, int32_t w, int32_t h);
    static Size PixelSize(Size dluSize);

protected:
    // Makes the controls (the window exists).
    virtual void Build() = 0;
    // Takes the control over; it is created at `dlu` (x, y, w, h in dialog
    // units) with the extra style bits and joins the tab order.
    template <class T>
    T* Add(std::unique_ptr<T> control, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t style = 0);
    // A line of text; answers its index for setStaticText.
    int32_t AddStatic(const std::wstring& text, int32_t x, int32_t y, int32_t w, int32_t h,
                      bool centred = false);
    void setStaticText(int32_t index, const std::wstring& text);

public:
    const std::wstring& staticText(int32_t index) const;

protected:
    // Closes after the running handler returns.
    void EndDialog();

private:
    friend class DialogStage;
    void paint(platform::DeviceContext& dc);
    bool create(DialogStage& stage, platform::Window& top);
    void createControl(std::unique_ptr<platform::Window> w, const Rect& px, uint32_t style);

    std::wstring caption_;
    Size dluSize_;
    DialogStage* stage_ = nullptr;
    bool ended_ = false;
    std::wstring message_;
    class MessageBox;
    std::unique_ptr<MessageBox> messageBox_;
    struct Static
    {
        std::wstring text;
        Rect rect;
        bool centred;
    };
    std::vector<Static> statics_;
    std::vector<std::unique_ptr<platform::Window>> controls_;
    std::vector<platform::Window*> tabOrder_;
};

class DialogStage : private platform::InputFilter
{
public:
    // The editor's top window of `doc` opened and is closing.
    static void Attach(CQuillexDocBase* doc, platform::Window& top);
    static void Detach(platform::Window& top);
    // The stage of an open editor of the document (the latest opened), or null.
    static DialogStage* For(CQuillexDocBase* doc);

    // Shows the dialog in the middle of the editor; false (the dialog is
    // deleted unseen) while another is open or its window cannot be made.
    bool Show(std::unique_ptr<PanelDialog> dialog);
    PanelDialog* current() const { return current_.get(); }
    platform::Window& top() const { return top_; }

    ~DialogStage() override;

private:
    friend class PanelDialog;
    explicit DialogStage(platform::Window& top);
    void ended(PanelDialog& dialog);
    void reap();
    Rect dialogScreenRect() const;

    bool FilterMouse(platform::MessageType type, Point screen, uint32_t keyFlags) override;
    bool FilterKey(platform::MessageType type, uint32_t key, uint32_t flags) override;
    void FilterCancelled() override { filtering_ = false; }

    class Reaper;
    platform::Window& top_;
    std::unique_ptr<PanelDialog> current_;
    std::vector<std::unique_ptr<PanelDialog>> retired_;
    std::unique_ptr<Reaper> reaper_;
    bool filtering_ = false;
    // The key (Enter or Escape) whose press ended the last dialog: its
    // character and release are the dialog's too, not the panel's.
    uint32_t endingKey_ = 0;
};

template <class T>
T* PanelDialog::Add(std::unique_ptr<T> control, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t style)
{
    T* raw = control.get();
    createControl(std::move(control), Place(x, y, w, h), style);
    return raw;
}

} // namespace qx
