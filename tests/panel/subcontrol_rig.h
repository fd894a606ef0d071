#pragma once
// An editor's tree on the off-screen host for the window sub-control tests:
// the plug-in's view over a plain root, a skin "default" made here (fonts
// of its own), a parameter that records what the widgets write, and input
// through the host as the native layer delivers it.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "panel/tree_probes.h"
#include "qx_vst/document/gui/generic_parameter.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/panel/skin.h"
#include "qx_vst/panel/views.h"
#include "qx_vst/platform/timer/ui_clock.h"
#include "qx_vst/platform/window/window.h"

namespace qx::test {

// A parameter whose value is its normalised position (datatype 3 shows
// the number); every write is recorded.
class RecordingParameter : public generic_parameter
{
public:
    double value = 0.0;
    int32_t datatype = DT_DOUBLE;
    bool editable = true;
    std::wstring text; // datatype 1
    std::wstring hint = L"a hint";
    std::vector<double> normalisedWrites;
    std::vector<std::wstring> textWrites;

    double getNormalized() const override { return value; }
    void setNormalized(double x) override
    {
        normalisedWrites.push_back(x);
        value = x;
        NotifyValueChanged();
    }
    std::wstring reservedTextA() const override { return {}; }
    bool isProgramDependent() const override { return false; }
    bool reservedQueryC() const override { return true; }
    bool isEditable() const override { return editable; }
    std::wstring getValueText() const override
    {
        if (datatype == 1)
            return text;
        wchar_t buf[64];
        std::swprintf(buf, 64, L"%g", value);
        return buf;
    }
    void setValueText(const std::wstring& t) override
    {
        textWrites.push_back(t);
        if (datatype == 1)
            text = t;
        else
        {
            wchar_t* end = nullptr;
            const double v = std::wcstod(t.c_str(), &end);
            value = end == t.c_str() ? 0.0 : v; // numbers that do not parse are 0
        }
        NotifyValueChanged();
    }
    std::wstring getName() const override { return L"p"; }
    void setName(const std::wstring&) override {}
    int32_t getDatatype() const override { return datatype; }
    std::wstring getEnumList() const override { return {}; }
    std::wstring getHint() const override { return hint; }
    std::wstring reservedTextB() const override { return {}; }
    bool reservedQueryD() const override { return false; }
};

// The panel's root: deletes what it owns.
class RigRoot : public Probe
{
public:
    RigRoot() : Probe("root")
    {
        fill = true;
        colour = 0xD8D8D8;
        setFlag(VF_FOCUSABLE, true);
    }
    ~RigRoot() override { DeleteOwnedChildren(); }
};

// The view with a document (the file dialog is the document's).
class RigView : public CQuillexViewVST
{
public:
    CQuillexDocBase* getDocument() override { return doc ? doc : CQuillexViewVST::getDocument(); }
    CQuillexDocBase* doc = nullptr;
};

// A skin "default" with categories of its own, so the widgets' text is
// this skin's and not the fallback.
inline void MakeRigSkin()
{
    SkinList::instance().Clear();
    auto skin = std::make_unique<SkinInfo>(&SkinList::instance(), L"default");
    auto add = [&](const wchar_t* name, const wchar_t* face, int32_t size, int32_t colour) {
        auto f = std::make_unique<SkinFontInfo>(name, face, size, colour);
        skin->getFontCategories().push_back(std::move(f));
    };
    add(L"control_edit", L"Arial", 13, 0x000000);
    add(L"control_label", L"Arial", 12, 0x202020);
    add(L"normal", L"Times New Roman", 14, 0x102030);
    add(L"heading 1", L"Arial", 18, 0x0000C0);
    add(L"list_style", L"Courier New", 13, 0x000000);
    SkinList::instance().AddSkin(std::move(skin));
}

class SubControlRig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetVisualState();
        platform::SetUiTimeForTest(100000);
        MakeRigSkin();
        root = new RigRoot();
        view.AddOwnedChild(root);
    }
    void TearDown() override
    {
        view.Close();
        resetVisualState();
        platform::ReleaseUiTimeForTest();
        SkinList::instance().Clear();
    }
    // Places a widget on the root (before or after opening).
    template <typename W> W* add(W* widget, const Rect& r)
    {
        root->AddOwnedChild(widget);
        widget->setRect(r);
        if (root->isOpen())
            widget->Open();
        return widget;
    }
    void open(int32_t w = 320, int32_t h = 200)
    {
        root->setRect({0, 0, w, h});
        view.setRect({0, 0, w, h});
        view.setOffscreen(true);
        ASSERT_TRUE(view.OpenWindow());
        host = view.getWindowHost();
        host->Pump();
    }
    void press(Point p, uint32_t mods = 0)
    {
        platform::AdvanceUiTimeForTest(1000); // never a double click
        host->InjectMotion(p, mods);
        host->InjectButton(1, true, p, mods);
        host->Pump();
    }
    void release(Point p, uint32_t mods = 0)
    {
        host->InjectButton(1, false, p, mods);
        host->Pump();
    }
    void click(Point p, uint32_t mods = 0)
    {
        press(p, mods);
        release(p, mods);
    }
    void move(Point p)
    {
        host->InjectMotion(p, 0);
        host->Pump();
    }
    void key(uint32_t vk, char16_t ch = 0, uint32_t mods = 0)
    {
        host->InjectKey(true, vk, ch, mods);
        host->InjectKey(false, vk, 0, mods);
        host->Pump();
    }
    void type(const std::wstring& s)
    {
        for (wchar_t c : s)
        {
            const uint32_t vk = (c >= L'a' && c <= L'z') ? (uint32_t)(c - 32) : (uint32_t)c;
            key(vk, (char16_t)c);
        }
    }
    uint32_t pixel(int32_t x, int32_t y) const { return host->surface().row(y)[x] & 0xFFFFFF; }

    RigView view;
    RigRoot* root = nullptr;
    platform::WindowHost* host = nullptr;
};

} // namespace qx::test
