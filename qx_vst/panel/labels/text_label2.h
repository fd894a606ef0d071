#pragma once
// A word-wrapping text box on the panel whose text, font style and
// multi-line switch are variables it is attached to through features. A
// click released over it (or Enter) opens an edit box over it that edits
// the same variables; Tab or a click elsewhere commits the text and the
// editor removes itself. GUI thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qx_vst/document/gui/features.h"
#include "qx_vst/panel/paint_object.h"

namespace qx {

class CMyEdit2;

class CMyTextLabel2 : public CPaintObject, public has_features
{
public:
    CMyTextLabel2();
    ~CMyTextLabel2() override;

    control_addin<int16_t, MetaData_none>& getStyleControl() { return style_; }
    control_addin<std::wstring, MetaData_none>& getTextControl() { return text_; }
    control_addin<bool, MetaData_none>& getMultiLineControl() { return multiLine_; }
    control_std<int16_t, MetaData_none>& getModeControl() { return mode_; }
    // The in-place editor while editing, else null.
    CMyEdit2* getEditor() const;

    // --- CVisualOb / CPaintObject ---
    it_visual_ob* createChildIterator() override { return new it_visual_ob_single(editor_); }
    Size getMinimumSize() override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void paint(platform::DeviceContext& dc) override;
    void DoChar(uint32_t ch, uint32_t repeat, uint32_t flags) override;
    void DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoLButtonUp(uint32_t keyFlags, int32_t x, int32_t y) override;
    bool wantsMouseClicks() override { return true; }

    virtual bool isEditable() { return true; }
    // Opens the editor over the label and gives it the focus (one at a time).
    virtual void BeginEdit();

    // --- has_features ---
    bool getFeatureInfo(int32_t index, FeatureInfo& info) override;
    void OnControlValueChanged(generic_control* control) override;

private:
    control_addin<int16_t, MetaData_none> style_;
    control_addin<std::wstring, MetaData_none> text_;
    control_addin<bool, MetaData_none> multiLine_;
    control_std<int16_t, MetaData_none> mode_;
    CVisualOb* editor_ = nullptr;
};

// Lines of `text` as the label draws them: broken at '\n' ("\r\n") when
// multi-line, words wrapped to `width` pixels (a word wider than a line
// stands alone, cut at the edge). `measure` gives a text's advance.
std::vector<std::wstring> WrapLabelText(const std::wstring& text, int32_t width, bool multiLine,
                                        const std::function<int32_t(const std::wstring&)>& measure);

} // namespace qx
