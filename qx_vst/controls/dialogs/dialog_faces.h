#pragma once
// The drawn faces of "Assign Controller", "Patch Copy" and the about box:
// dialogs of the editor window (panel/dialog_stage.h) over the rules in
// dialogs.h. Their fields and buttons sit where the dialogs' layouts put
// them. The hooks of dialog_hooks.h open them. GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qx_vst/controls/dialogs/dialogs.h"
#include "qx_vst/controls/dialogs/file_chooser.h"
#include "qx_vst/panel/dialog_stage.h"
#include "qx_vst/panel/subcontrols/list_box.h"

namespace qx {

class AssignControllerDialog : public PanelDialog
{
public:
    AssignControllerDialog(IGuiHost* host, int32_t handle);

    const dlg_assign_controller& rules() const { return rules_; }
    CListBox& sourceList() const { return *sources_; }
    CListBox& controllerList() const { return *controllers_; }
    DialogEdit& numberEdit() const { return *number_; }
    DialogSpin& numberSpin() const { return *spin_; }
    DialogEdit& sysexEdit() const { return *sysex_; }
    DialogButton& okButton() const { return *ok_; }
    DialogButton& cancelButton() const { return *cancel_; }

    void OnOk() override;
    void OnCancel() override;
    void OnAbandon() override { rules_.Abandon(); }

protected:
    void Build() override;

private:
    // The controls after the rules: selections, the number's text, which
    // fields show.
    void Sync(bool sysexToo);
    void NumberTyped();

    dlg_assign_controller rules_;
    CListBox* sources_ = nullptr;
    CListBox* controllers_ = nullptr;
    DialogEdit* number_ = nullptr;
    DialogSpin* spin_ = nullptr;
    DialogEdit* sysex_ = nullptr;
    DialogButton* ok_ = nullptr;
    DialogButton* cancel_ = nullptr;
};

class PatchCopyDialog : public PanelDialog
{
public:
    explicit PatchCopyDialog(CUG_with_patches& container);

    const dlg_patch_mgr& rules() const { return rules_; }
    DialogEdit& fromEdit() const { return *from_; }
    DialogEdit& toEdit() const { return *to_; }
    DialogSpin& fromSpin() const { return *fromSpin_; }
    DialogSpin& toSpin() const { return *toSpin_; }
    DialogButton& copyButton() const { return *copy_; }
    DialogButton& cancelButton() const { return *cancel_; }

    void OnOk() override;
    void OnCancel() override;

protected:
    void Build() override;

private:
    dlg_patch_mgr rules_;
    DialogEdit* from_ = nullptr;
    DialogEdit* to_ = nullptr;
    DialogSpin* fromSpin_ = nullptr;
    DialogSpin* toSpin_ = nullptr;
    DialogButton* copy_ = nullptr;
    DialogButton* cancel_ = nullptr;
};

// The project-drawn file chooser over FileChooser's rules: the folder, its
// entries (folders end in '/'), the name box, the filters, OK and Cancel. A
// click on a file entry puts its name in the box; Enter on a folder entry,
// or OK with a folder's name in the box, opens it. In save mode an existing
// file asks in the status line: OK again replaces it, Cancel returns to the
// chooser.
class FileChooserDialog : public PanelDialog
{
public:
    using Done = std::function<void(bool chosen, const std::wstring& name)>;
    FileChooserDialog(bool save, FileChooser rules, Done done);

    const FileChooser& rules() const { return rules_; }
    CListBox& entryList() const { return *entries_; }
    CListBox& filterList() const { return *filters_; }
    DialogEdit& nameEdit() const { return *name_; }
    DialogButton& okButton() const { return *ok_; }
    DialogButton& cancelButton() const { return *cancel_; }
    const std::wstring& folderLine() const { return staticText(folderLine_); }
    const std::wstring& statusLine() const { return staticText(statusLine_); }

    void OnOk() override;
    void OnCancel() override;
    void OnAbandon() override { finish(false); }

protected:
    void Build() override;

private:
    void Refresh();
    void finish(bool chosen);

    FileChooser rules_;
    Done done_;
    CListBox* entries_ = nullptr;
    CListBox* filters_ = nullptr;
    DialogEdit* name_ = nullptr;
    DialogButton* ok_ = nullptr;
    DialogButton* cancel_ = nullptr;
    int32_t folderLine_ = -1, statusLine_ = -1;
};

class AboutDialog : public PanelDialog
{
public:
    explicit AboutDialog(std::wstring text);

    DialogEdit& textField() const { return *text_; }
    DialogButton& okButton() const { return *ok_; }

    void OnOk() override { EndDialog(); }
    void OnCancel() override { EndDialog(); }

protected:
    void Build() override;

private:
    std::wstring shown_;
    DialogEdit* text_ = nullptr;
    DialogButton* ok_ = nullptr;
};

} // namespace qx
