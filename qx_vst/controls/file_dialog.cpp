#include "qx_vst/controls/file_dialog.h"

#include "qx_vst/controls/menus_entries.h"
#include "qx_vst/document/document_base.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

namespace {
CVisualOb* makeFileDialog(Module_Info*) { return new ui_file_dialog(); }

const bool installed = [] {
    ModuleRegistry::instance().getOrCreateModuleInfo(L"QX FileDialog")->setGuiFactory(&makeFileDialog);
    return true;
}();
} // namespace

ui_file_dialog::ui_file_dialog()
{
    setFlag(kEntryFlags, true);
    fileName_.Connect(this, 0, nullptr);
    extension_.Connect(this, 1, nullptr);
    trigger_.Connect(this, 2, new GuiPinUpdateDelegate_A<ui_file_dialog>(this, &ui_file_dialog::OnTrigger));
    saveMode_.Connect(this, 3, nullptr);
}

void ui_file_dialog::OnTrigger()
{
    const bool now = trigger_.getValue();
    const bool release = lastTrigger_ && !now;
    lastTrigger_ = now;
    // A trigger written while the dialog is up opens no second one.
    if (!release || busy_)
        return;
    CQuillexDocBase* doc = getDocument();
    if (!doc)
        return;
    busy_ = true;
    // The chooser answers later (a drawn one, when the user is done): the
    // object may be gone by then.
    const std::weak_ptr<bool> alive = alive_;
    doc->BrowseForFileLater(!saveMode_.getValue(), extension_.getValue(), fileName_.getValue(),
                            [this, alive](bool chosen, const std::wstring& name) {
                                const std::shared_ptr<bool> still = alive.lock();
                                if (!still || !*still)
                                    return;
                                busy_ = false;
                                if (chosen)
                                    fileName_.setValue(name);
                            });
}

} // namespace qx
