#pragma once
// Edit boxes: one line or several of text with a caret, a selection, typing,
// Backspace, Delete, the arrows, Home and End, drawn in a skin font. Typed
// text is committed when the box loses the focus (Tab, Enter, a click
// elsewhere, the editor losing the focus), only when something was typed.
// CMyEdit shows and sets a watched parameter's value text; CMyEdit2 and
// CMyEdit3 edit a text variable they are attached to through features.
// GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/document/gui/features.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/frames/param_watcher.h"
#include "qx_vst/panel/subcontrols/edit_text.h"
#include "qx_vst/panel/subcontrols/sub_control.h"

namespace qx {

class SkinFontInfo;

class CMyEditBase : public CSubControl
{
public:
    explicit CMyEditBase(bool multiLine);

    // The text shown (what a commit takes).
    const std::wstring& getWindowText() const { return edit_.text(); }
    // Sets the shown text (no change notification, caret at the start).
    void setWindowText(const std::wstring& text);
    const EditText& getEdit() const { return edit_; }
    bool isModified() const { return modified_; }
    bool isReadOnly() const { return (flags_ & VF_GREYED) != 0; }
    void setReadOnly(bool on);
    void setWidthInChars(int32_t chars) { widthChars_ = chars; }
    int32_t getWidthInChars() const { return widthChars_; }
    // A box that removes itself when it loses the focus (an in-place editor).
    void setCloseOnKillFocus(bool on) { closeOnKillFocus_ = on; }
    bool getCloseOnKillFocus() const { return closeOnKillFocus_; }
    // Horizontal scroll of a single line, pixels (keeps the caret in view).
    int32_t getScrollX() const { return scrollX_; }

    // --- CVisualOb ---
    Size getMinimumSize() override;
    // Typed text not yet committed is committed before the window goes.
    void Close() override;

protected:
    void OnMessage(platform::WindowMessage& msg) override;
    // Each class's font and its default width in characters.
    virtual const SkinFontInfo& fontInfo() = 0;
    virtual int32_t defaultChars() { return 6; }
    // A character typed (WM_CHAR): each class's key rules.
    virtual void OnTyped(uint32_t ch) = 0;
    // The window text goes to the value; called only when modified.
    virtual void Commit() = 0;
    // 0 left, ES_CENTER, ES_RIGHT.
    virtual uint32_t alignment() { return 0; }
    // Creates the window; the caller opens the tree part afterwards.
    bool OpenEditWindow(uint32_t style);
    // Inserts a typed character (or Backspace) into the text.
    void TypeIntoWindow(uint32_t ch);
    void setModified(bool on) { modified_ = on; }

    EditText edit_;
    int32_t widthChars_ = -1;
    bool modified_ = false;
    bool closeOnKillFocus_ = false;

private:
    void paint(platform::DeviceContext& dc);
    void OnKey(uint32_t key);
    void OnFocusLost();
    // The character index nearest a client point.
    size_t indexAt(Point client);
    void keepCaretVisible();
    void changed();

    int32_t scrollX_ = 0;
    int32_t scrollLine_ = 0; // first line shown (multi-line)
    bool dragging_ = false;
};

// The numeric or text readout of a watched parameter.
class CMyEdit : public CMyEditBase, public ParamWatcher
{
public:
    // Datatype 1 (text) fills its row; others are centred.
    explicit CMyEdit(int32_t datatype);

    int32_t getDatatype() const { return datatype_; }

    // --- CVisualOb ---
    void Open() override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    std::wstring getHint() override;

    // --- ParamWatcher ---
    void OnValueChanged() override;
    void OnMetaDataChanged() override;
    void Attach(Notifier* parameter) override;

protected:
    const SkinFontInfo& fontInfo() override;
    int32_t defaultChars() override { return datatype_ == DT_TEXT ? 6 : 4; }
    void OnTyped(uint32_t ch) override;
    void Commit() override;

private:
    int32_t datatype_;
};

// A text box whose text, font style number and multi-line switch are
// variables it is attached to (features "Text" and "Style").
class CMyEdit2 : public CMyEditBase, public has_features
{
public:
    CMyEdit2();

    control_addin<std::wstring, MetaData_none>& getTextControl() { return text_; }
    control_addin<int16_t, MetaData_none>& getStyleControl() { return style_; }
    control_addin<bool, MetaData_none>& getMultiLineControl() { return multiLine_; }

    // --- CVisualOb ---
    void Open() override;
    std::wstring getHint() override { return {}; }

    // --- has_features ---
    bool getFeatureInfo(int32_t index, FeatureInfo& info) override;
    void OnControlValueChanged(generic_control* control) override;

protected:
    const SkinFontInfo& fontInfo() override;
    void OnTyped(uint32_t ch) override;
    void Commit() override;
    bool multiLineNow() const;

    control_addin<std::wstring, MetaData_none> text_;
    control_addin<int16_t, MetaData_none> style_;
    control_addin<bool, MetaData_none> multiLine_;
};

// The text-entry GUI module's box: a font category by name, aligned as the
// category says, sized for "8888.8".
class CMyEdit3 : public CMyEditBase, public has_features
{
public:
    CMyEdit3();

    control_addin<std::wstring, MetaData_none>& getTextControl() { return text_; }
    control_addin<std::wstring, MetaData_none>& getCategoryControl() { return category_; }
    control_addin<bool, MetaData_none>& getMultiLineControl() { return multiLine_; }

    // --- CVisualOb ---
    void Open() override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    std::wstring getHint() override { return {}; }

    // --- has_features ---
    void OnControlValueChanged(generic_control* control) override;

protected:
    const SkinFontInfo& fontInfo() override;
    uint32_t alignment() override;
    void OnTyped(uint32_t ch) override;
    void Commit() override;

    control_addin<std::wstring, MetaData_none> text_;
    control_addin<std::wstring, MetaData_none> category_;
    control_addin<bool, MetaData_none> multiLine_;
};

} // namespace qx
