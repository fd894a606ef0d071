// Waiting for a drawn dialog inside a call that must answer before it
// returns (a hosted plug-in's file request): the editor's window is pumped
// until the dialog has answered. The dialog's input filter keeps the panel
// out of reach meanwhile, and nothing else idles (the hosted plug-in is not
// re-entered through its idle calls).
#include <chrono>
#include <thread>

#include "qx_vst/document/gui/dialog_hooks.h"
#include "qx_vst/panel/dialog_stage.h"

namespace qx {

namespace {

void PumpUntil(CQuillexDocBase* doc, const std::function<bool()>& finished)
{
    while (!finished())
    {
        // Looked up again each round: the editor may close in the pump.
        DialogStage* stage = DialogStage::For(doc);
        platform::WindowHost* host = stage ? stage->top().getHost() : nullptr;
        if (!host || !host->isAlive() || !stage->current())
            return;
        host->Pump();
        if (!finished())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

const bool kHooked = [] {
    GetDialogHooks().pumpUntil = PumpUntil;
    return true;
}();

} // namespace

} // namespace qx
