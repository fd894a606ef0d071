/*
 * Builds the faces of four dialogs and carries input between their controls and, in all but the
 * about box, a rules_ object that decides what the input means. Each Build creates the controls,
 * wires their callbacks and fills in their starting contents; the control pointers are null until
 * it has run. The OK and Cancel handlers settle the outcome with the rules before they call
 * EndDialog. A static initialiser at the end installs the hooks that open these dialogs on a
 * document's stage, which takes one dialog at a time.
 */
#include "qx_vst/controls/dialogs/dialog_faces.h"

#include <algorithm>
#include <cwctype>

#include "qx_vst/document/programs/cug_with_patches.h"
#include "qx_vst/document/gui/dialog_hooks.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/engine/text/text_util_midi.h"

namespace qx {

namespace {

// Where a control shows, or nowhere (an empty rect hides a virtual window).
void ShowAt(platform::Window& w, const Rect& px, bool shown) { w.MoveWindow(shown ? px : Rect{}); }

// The digits of a typed number (anything else ignored), held below a value
// every field's range is under, however many digits were typed.
int32_t TypedNumber(const std::wstring& text)
{
    // Capping after each digit keeps the intermediate value at 10,000,009 or less, so no length of
    // input overflows. "12a3" gives 123, "-5" gives 5, "12345678" gives 1000000 and an empty text
    // gives 0.
    int64_t v = 0;
    for (wchar_t c : text)
        if (c >= L'0' && c <= L'9')
            v = std::min<int64_t>(v * 10 + (c - L'0'), 1000000);
    return (int32_t)v;
}

// These repeat the positions that Build passes to Add for the same controls, so both must change
// together. The places overlap: the controller list covers 121..245 by 49..142, and the number,
// spin and sysex places lie inside it, which is why Sync hides whatever the rules don't show.
const Rect kNumberPlace = PanelDialog::Place(138, 60, 46, 13);
const Rect kSpinPlace = PanelDialog::Place(186, 60, 17, 14);
const Rect kSysexPlace = PanelDialog::Place(121, 92, 124, 14);
const Rect kControllersPlace = PanelDialog::Place(121, 49, 124, 93);

} // namespace

// --- "Assign Controller" ---

AssignControllerDialog::AssignControllerDialog(IGuiHost* host, int32_t handle)
    : PanelDialog(L"Assign Controller", {252, 159}), rules_(host, handle)
{
}

void AssignControllerDialog::Build()
{
    ok_ = Add(std::make_unique<DialogButton>(
                  L"OK", [this] { OnOk(); }, true),
              195, 7, 50, 14);
    cancel_ = Add(std::make_unique<DialogButton>(L"Cancel", [this] { OnCancel(); }), 195, 24, 50, 14);
    sources_ = Add(std::make_unique<CListBox>(DialogFont()), 17, 18, 98, 124, platform::WS_VSCROLL);
    number_ = Add(std::make_unique<DialogEdit>(), 138, 60, 46, 13);
    // The spin steps the number held by the rules, not the text in the box; Sync then writes back
    // whatever number the rules kept.
    spin_ = Add(std::make_unique<DialogSpin>([this](int32_t step) {
                    rules_.SetNumber(rules_.number() + step);
                    Sync(false);
                }),
                186, 60, 17, 14);
    controllers_ = Add(std::make_unique<CListBox>(DialogFont()), 121, 49, 124, 93, platform::WS_VSCROLL);
    sysex_ = Add(std::make_unique<DialogEdit>(), 121, 92, 124, 14);

    // Rows keep the order of kSources, since the row index is what SelectSource receives.
    std::vector<std::wstring> names;
    for (const AutomationSource& s : dlg_assign_controller::kSources)
        names.emplace_back(s.name);
    sources_->setItems(std::move(names));
    // The names are initialised before the list copies them. A row's index goes to
    // SelectController unchanged, so rows must not be sorted or filtered here.
    InitialiseMidiControllerNames();
    controllers_->setItems(MidiControllerNames());

    sources_->setOnSelChange([this](int32_t i) {
        rules_.SelectSource(i);
        Sync(false);
    });
    controllers_->setOnSelChange([this](int32_t i) { rules_.SelectController(i); });
    number_->setOnChange([this] { NumberTyped(); });
    sysex_->setOnChange([this] { rules_.SetSysexText(sysex_->text()); });
    Sync(true);
}

void AssignControllerDialog::NumberTyped()
{
    // An empty box sets the number from 0 but stays empty, so the user can clear it and type
    // afresh. The comparison is by value: "07" stays as typed if the rules accept 7.
    rules_.SetNumber(TypedNumber(number_->text()));
    // A number beyond the range is shown as the limit taken.
    if (TypedNumber(number_->text()) != rules_.number() && !number_->text().empty())
        number_->setText(std::to_wstring(rules_.number()));
}

void AssignControllerDialog::Sync(bool sysexToo)
{
    sources_->setCurSel(rules_.selectedSource());
    controllers_->setCurSel(rules_.controller());
    number_->setText(std::to_wstring(rules_.number()));
    // Only the first fill from Build writes the sysex text. Later calls, after a spin step or a
    // change of source, leave what the user typed in place.
    if (sysexToo)
        sysex_->setText(rules_.sysexText());
    ShowAt(*number_, kNumberPlace, rules_.numberShown());
    ShowAt(*spin_, kSpinPlace, rules_.numberShown());
    ShowAt(*controllers_, kControllersPlace, rules_.controllersShown());
    ShowAt(*sysex_, kSysexPlace, rules_.sysexShown());
}

// The fields on show are read once more so that the rules hold their final text before Ok. A
// hidden field is skipped, so its leftover text can't replace a value.
void AssignControllerDialog::OnOk()
{
    if (rules_.sysexShown())
        rules_.SetSysexText(sysex_->text());
    if (rules_.numberShown())
        rules_.SetNumber(TypedNumber(number_->text()));
    rules_.Ok();
    EndDialog();
}

void AssignControllerDialog::OnCancel()
{
    rules_.Cancel();
    EndDialog();
}

// --- "Patch Copy" ---

PatchCopyDialog::PatchCopyDialog(CUG_with_patches& container)
    : PanelDialog(L"Patch Copy", {197, 89}), rules_(container)
{
}

void PatchCopyDialog::Build()
{
    AddStatic(L"To range", 131, 16, 40, 8);
    AddStatic(L"Copy current patch", 7, 32, 66, 10);
    from_ = Add(std::make_unique<DialogEdit>(), 130, 26, 38, 12);
    // Steps work on the box's text alone; the rules see the result only in OnOk. The lambda
    // captures nothing and each spin's callback holds its own copy, so it outlives Build.
    auto step = [](DialogEdit* e, int32_t by) {
        const int32_t v = std::clamp(TypedNumber(e->text()) + by, dlg_patch_mgr::kFirst, dlg_patch_mgr::kLast);
        e->setText(std::to_wstring(v));
    };
    fromSpin_ =
        Add(std::make_unique<DialogSpin>([this, step](int32_t by) { step(from_, by); }), 169, 24, 11, 16);
    to_ = Add(std::make_unique<DialogEdit>(), 130, 42, 38, 12);
    toSpin_ = Add(std::make_unique<DialogSpin>([this, step](int32_t by) { step(to_, by); }), 169, 40, 11, 16);
    copy_ = Add(std::make_unique<DialogButton>(
                    L"Copy", [this] { OnOk(); }, true),
                139, 67, 52, 16);
    cancel_ = Add(std::make_unique<DialogButton>(L"Cancel", [this] { OnCancel(); }), 83, 68, 50, 14);
    from_->setText(std::to_wstring(rules_.from()));
    to_->setText(std::to_wstring(rules_.to()));
}

// The raw text of both boxes goes to the rules, which do the copy. A refusal shows the message and
// leaves the dialog open for another try, unless the rules have closed.
void PatchCopyDialog::OnOk()
{
    rules_.SetFrom(from_->text());
    rules_.SetTo(to_->text());
    std::wstring message;
    if (rules_.Copy(&message))
        EndDialog();
    else if (!rules_.isClosed())
        ShowMessage(message);
    else
        EndDialog(); // the container is gone: nothing to copy into
}

void PatchCopyDialog::OnCancel()
{
    rules_.Cancel();
    EndDialog();
}

// --- the file chooser ---

FileChooserDialog::FileChooserDialog(bool save, FileChooser rules, Done done)
    : PanelDialog(save ? L"Save As" : L"Open", {260, 182}), rules_(std::move(rules)), done_(std::move(done))
{
}

void FileChooserDialog::Build()
{
    folderLine_ = AddStatic({}, 7, 4, 246, 10);
    entries_ = Add(std::make_unique<CListBox>(DialogFont()), 7, 16, 246, 100, platform::WS_VSCROLL);
    AddStatic(L"File name:", 7, 122, 54, 10);
    name_ = Add(std::make_unique<DialogEdit>(), 62, 120, 132, 13);
    AddStatic(L"Files of type:", 7, 140, 54, 10);
    filters_ = Add(std::make_unique<CListBox>(DialogFont()), 62, 138, 132, 26);
    ok_ = Add(std::make_unique<DialogButton>(
                  L"OK", [this] { OnOk(); }, true),
              203, 120, 50, 14);
    cancel_ = Add(std::make_unique<DialogButton>(L"Cancel", [this] { OnCancel(); }), 203, 138, 50, 14);
    statusLine_ = AddStatic({}, 7, 168, 246, 10);

    std::vector<std::wstring> labels;
    for (const FileChooser::Filter& f : rules_.filters())
        labels.push_back(f.label);
    filters_->setItems(std::move(labels));
    filters_->setCurSel(rules_.filterIndex());
    filters_->setOnSelChange([this](int32_t i) {
        rules_.SelectFilter(i);
        Refresh();
    });
    // Selecting a folder row does nothing here, so moving through the list doesn't change folder.
    // The range check also covers a selection of -1.
    entries_->setOnSelChange([this](int32_t i) {
        if (i < 0 || i >= (int32_t)rules_.entries().size() || rules_.entries()[(size_t)i].folder)
            return;
        rules_.ActivateEntry(i);
        name_->setText(rules_.nameBox());
    });
    name_->setText(rules_.nameBox());
    Refresh();
}

// Rows stay in step with rules_.entries(), because the handlers use a row index as an entry index.
// The "/" is for display only and never reaches the rules.
void FileChooserDialog::Refresh()
{
    std::vector<std::wstring> rows;
    for (const FileChooser::Entry& e : rules_.entries())
        rows.push_back(e.folder ? e.name + L"/" : e.name);
    entries_->setItems(std::move(rows));
    setStaticText(folderLine_, rules_.folder());
}

// Handles, in order, a pending overwrite question, a focused folder row, and then the name in the
// box.
void FileChooserDialog::OnOk()
{
    if (rules_.state() == FileChooser::State::AskOverwrite)
    {
        rules_.AnswerOverwrite(true);
        finish(true);
        return;
    }
    // Enter on a folder entry opens it.
    const int32_t sel = entries_->getCurSel();
    // The focus test keeps a folder row that is merely still selected from taking over an OK meant
    // for the name box. The bounds are tested before the entry is indexed.
    if (getHost() && getHost()->focus() == entries_ && sel >= 0 && sel < (int32_t)rules_.entries().size() &&
        rules_.entries()[(size_t)sel].folder)
    {
        rules_.ActivateEntry(sel);
        Refresh();
        return;
    }
    // Ok can change folder instead of choosing a file, for instance when the box holds a folder's
    // name. The old folder is kept to detect that below and reload the list and name box.
    const std::wstring folderBefore = rules_.folder();
    rules_.SetName(name_->text());
    rules_.Ok();
    switch (rules_.state())
    {
    case FileChooser::State::Chosen: finish(true); return;
    case FileChooser::State::AskOverwrite:
    {
        std::wstring question = rules_.message();
        // The question goes into a single status line, so its line breaks become spaces.
        std::replace(question.begin(), question.end(), L'\n', L' ');
        setStaticText(statusLine_, question);
        return;
    }
    default: break;
    }
    if (!rules_.message().empty())
        ShowMessage(rules_.message());
    if (rules_.folder() != folderBefore)
    {
        name_->setText(rules_.nameBox());
        Refresh();
    }
}

// While the overwrite question is pending, Cancel only answers no and clears the status line; the
// chooser stays open and a further Cancel closes it.
void FileChooserDialog::OnCancel()
{
    if (rules_.state() == FileChooser::State::AskOverwrite)
    {
        rules_.AnswerOverwrite(false);
        setStaticText(statusLine_, {});
        return;
    }
    rules_.Cancel();
    finish(false);
}

void FileChooserDialog::finish(bool chosen)
{
    // Once: a dialog abandoned after it ended says nothing more.
    Done done = std::move(done_);
    // A moved-from std::function has an unspecified value, so it is cleared explicitly. After OnOk
    // or OnCancel has finished, a later OnAbandon then finds no callback to run.
    done_ = nullptr;
    // The name is copied out before EndDialog, and the callback runs last on locals only, so no
    // member is read once the dialog has ended. A cancelled dialog reports an empty name.
    const std::wstring name = chosen ? rules_.resultName() : std::wstring();
    EndDialog();
    if (done)
        done(chosen, name);
}

// --- the about box ---

AboutDialog::AboutDialog(std::wstring text) : PanelDialog(L"", {186, 167}), shown_(std::move(text)) {}

void AboutDialog::Build()
{
    ok_ = Add(std::make_unique<DialogButton>(
                  L"OK", [this] { OnOk(); }, true),
              160, 151, 23, 14);
    text_ = Add(std::make_unique<DialogEdit>(true), 7, 7, 172, 139);
    AddStatic(L"VST Plugin Technology by Steinberg", 0, 159, 156, 8, true);
    // The constructor only stores the text, since the field to show it in doesn't exist before
    // Build.
    text_->setText(shown_);
}

// --- the hooks ---

namespace {

// Returns false when the document has no stage, so the caller can tell that apart from a busy one.
// Forwarding passes the patch container on as a reference and lets the chooser's rules and
// callback be moved.
template <class D, class... Args> bool ShowIn(CQuillexDocBase* doc, Args&&... args)
{
    DialogStage* stage = DialogStage::For(doc);
    if (!stage)
        return false;
    // Refused while another dialog is open: nothing is built, and nothing
    // else is asked either (the answer says the editor took the request).
    if (stage->current())
        return true;
    return stage->Show(std::make_unique<D>(std::forward<Args>(args)...));
}

// The constant exists to run this lambda during static initialisation; its value isn't read. If
// the linker drops this object file from a static library, the hooks stay unset.
const bool kHooked = [] {
    DialogHooks& h = GetDialogHooks();
    h.assignController = [](CQuillexDocBase* doc, IGuiHost* host, int32_t handle) {
        return ShowIn<AssignControllerDialog>(doc, host, handle);
    };
    h.patchCopy = [](CQuillexDocBase* doc, CUG_with_patches& container) {
        return ShowIn<PatchCopyDialog>(doc, container);
    };
    h.copyRanges = PatchCopyRanges;
    h.about = [](CQuillexDocBase* doc, const std::wstring& text) { return ShowIn<AboutDialog>(doc, text); };
    h.browse = [](CQuillexDocBase* doc, bool forReading, bool newNames, const std::wstring& extension,
                  const std::wstring& name, FileChooserDialog::Done done) {
        DialogStage* stage = DialogStage::For(doc);
        if (!stage)
            return false;
        // Checked here as well as in ShowIn, which would return true for a busy stage without
        // calling done and leave the caller waiting for an answer.
        if (stage->current())
        {
            // Refused: the caller hears of it as a Cancel.
            if (done)
                done(false, {});
            return true;
        }
        const std::wstring data = doc->getPluginDataFolder();
        std::wstring typeName, folder;
        // An extension without a row of its own gets a made-up label and the plugin data folder:
        // "abc" becomes "abc Files".
        if (!doc->getFileTypeRow(extension, typeName, folder))
        {
            typeName = extension + L" Files";
            folder = data;
        }
        FileChooser rules(!forReading, typeName, extension, folder, data, name);
        rules.AllowNewNames(newNames);
        return ShowIn<FileChooserDialog>(doc, !forReading, std::move(rules), std::move(done));
    };
    return true;
}();

} // namespace

} // namespace qx
