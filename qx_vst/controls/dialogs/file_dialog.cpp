#include "qx_vst/controls/dialogs/file_dialog.h"

#include "qx_vst/controls/widgets/menus_entries.h"
#include "qx_vst/document/gui/dialog_hooks.h"
#include "qx_vst/document/project/document_base.h"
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
    doc->BrowseForFileLater(!saveMode_.getValue(), extension_.getValue(), fileName_.getValue(),
                            WhileAlive(alive_, [this](bool chosen, const std::wstring& name) {
                                busy_ = false;
                                if (chosen)
                                    fileName_.setValue(name);
                            }));
}

} // namespace qx
