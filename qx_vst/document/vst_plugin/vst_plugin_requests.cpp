// The hosted plug-in's requests that open a dialog: a parameter's controller
// assignment and the plug-in's file-selector request.
#include "qx_vst/document/vst_plugin/vst_plugin_doc.h"

#include <memory>

#include "qx_vst/document/gui/dialog_hooks.h"
#include "qx_vst/document/project/document_base.h"

namespace qx {

namespace {
// One file request at a time: a plug-in asking again from inside the wait
// (or another module's plug-in) hears Cancel. GUI thread only.
bool selectingFile = false;
} // namespace

void Ctl_VST_Plugin::EditAutomation(parameter_vst& record)
{
    // Drawn in an open editor of the document; without one there is nowhere to ask.
    const DialogHooks& hooks = GetDialogHooks();
    if (hooks.assignController)
        hooks.assignController(getDocument(), this, record.getIndex());
}

int32_t Ctl_VST_Plugin::openFileSelector(int32_t /*mode*/, const std::wstring& initial, std::wstring& chosen)
{
    chosen.clear();
    CQuillexDocBase* doc = getDocument();
    // The plug-in waits in its call for the answer: only the GUI thread can ask the user.
    if (!doc || !onGuiThread() || selectingFile)
        return 0;
    struct Answer
    {
        bool given = false;
        bool chosen = false;
        std::wstring name;
    };
    // Shared with the chooser: an answer after the wait gave up lands here, harmlessly.
    const auto answer = std::make_shared<Answer>();
    selectingFile = true;
    doc->BrowseForFileLater(true, {}, initial, [answer](bool ok, const std::wstring& name) {
        answer->given = true;
        answer->chosen = ok;
        answer->name = name;
    });
    // A chooser drawn in the editor answers from the editor's pump.
    const DialogHooks& hooks = GetDialogHooks();
    if (!answer->given && hooks.pumpUntil)
        hooks.pumpUntil(doc, [answer] { return answer->given; });
    selectingFile = false;
    if (!answer->chosen || answer->name.empty())
        return 0;
    // The chooser hands back a name relative to the data folder, or a full
    // path for a file outside it.
    chosen = answer->name[0] == L'/' ? answer->name : doc->ResolveFileName(answer->name, {});
    return chosen.empty() ? 0 : 1;
}

} // namespace qx
