#pragma once
// An off-screen editor window with one panel widget and a dialog stage, over
// the patch-manager rig: dialogs are opened through the document's roads
// and driven with the host's injected mouse and keys.
#include <memory>
#include <string>

#include "controls/patch_manager_rig.h"
#include "qx_vst/controls/dialogs/dialog_faces.h"
#include "qx_vst/panel/dialog_stage.h"
#include "qx_vst/platform/window/window.h"

namespace qx::test {

// An automation id: the source type in the top byte, the number below.
constexpr int32_t Id(int32_t type, int32_t number)
{
    return (int32_t)(((uint32_t)type << 24) + (uint32_t)number);
}

// The row of a source in "Assign Controller"'s source list; -1 when none.
inline int32_t SourceRow(const wchar_t* name)
{
    for (int32_t i = 0; i < dlg_assign_controller::kSourceCount; ++i)
        if (std::wstring(dlg_assign_controller::kSources[i].name) == name)
            return i;
    return -1;
}

struct DialogStageRig : PatchManagerRig
{
    struct Top : platform::Window
    {
        void HandleMessage(platform::WindowMessage& m) override
        {
            if (m.type == platform::MessageType::Paint && m.dc)
                m.dc->fillRect(getClientRect(), 0x303840);
            else
                DefaultHandling(m);
        }
    };
    // A panel widget under the dialog, counting what reaches it.
    struct Widget : platform::Window
    {
        int clicks = 0, keys = 0;
        void HandleMessage(platform::WindowMessage& m) override
        {
            if (m.type == platform::MessageType::Paint && m.dc)
                m.dc->fillRect(getClientRect(), 0x80A040);
            else if (m.type == platform::MessageType::LButtonDown)
            {
                ++clicks;
                SetFocus();
            }
            else if (m.type == platform::MessageType::KeyDown || m.type == platform::MessageType::Char)
                ++keys;
            else
                DefaultHandling(m);
        }
    };

    std::unique_ptr<platform::WindowHost> host;
    Top top;
    Widget widget;

    explicit DialogStageRig(platform::Size size = {420, 300}, CQuillexDocBase* document = nullptr)
        : host(platform::WindowHost::CreateOffscreen(size))
    {
        top.CreateTop(*host, platform::WS_VISIBLE | platform::WS_CLIPCHILDREN);
        widget.Create(&top, {2, 2, 14, 14}, platform::WS_CHILD | platform::WS_VISIBLE, 7);
        DialogStage::Attach(document ? document : &doc, top);
    }
    ~DialogStageRig() { DialogStage::Detach(top); }

    DialogStage* stage() { return DialogStage::For(&doc); }
    template <class D> D* open()
    {
        host->Pump();
        DialogStage* s = DialogStage::For(&doc);
        return s ? dynamic_cast<D*>(s->current()) : nullptr;
    }

    void Click(platform::Window& w, platform::Point at)
    {
        const platform::Point screen = w.clientToScreen(at);
        host->InjectButton(1, true, screen, 0);
        host->InjectButton(1, false, screen, 0);
        host->Pump();
    }
    void Click(platform::Window& w)
    {
        const platform::Rect c = w.getClientRect();
        Click(w, {c.width() / 2, c.height() / 2});
    }
    // The row of a list box (visible rows only).
    void ClickRow(CListBox& list, int32_t row)
    {
        Click(list, {10, 1 + list.itemHeight() * row + list.itemHeight() / 2});
    }
    void Key(uint32_t vk, char16_t ch = 0)
    {
        host->InjectKey(true, vk, ch, 0);
        host->InjectKey(false, vk, 0, 0);
        host->Pump();
    }
    void Type(const std::wstring& text)
    {
        for (wchar_t c : text)
            host->InjectKey(true, 0, (char16_t)c, 0);
        host->Pump();
    }
    void Erase(size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            host->InjectKey(true, platform::VK_BACK, 8, 0);
        host->Pump();
    }
};

} // namespace qx::test
