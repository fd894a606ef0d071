#pragma once
// "QX FileDialog": an invisible panel object; when a control wired to its
// "Trigger" turns it from true to false it asks the application for a file
// (open, or save with "Save Mode") of the "File Extension" type, starting
// from "File Name", and writes the choice to "File Name". Cancel writes
// nothing. GUI thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/panel/paint_object.h"

namespace qx {

class ui_file_dialog : public CPaintObject, public HasGuiPins
{
public:
    ui_file_dialog();
    ~ui_file_dialog() override { *alive_ = false; }

    // Nothing to draw and no room taken.
    Size getPreferredSize(int32_t /*maxWidth*/, int32_t /*maxHeight*/) override
    {
        return storedSize_ = {0, 0};
    }

    GuiPinIn<std::wstring>& getFileNamePin() { return fileName_; }
    GuiPinIn<std::wstring>& getExtensionPin() { return extension_; }
    GuiPinOut<bool>& getTriggerPin() { return trigger_; }
    GuiPinIn<bool>& getSaveModePin() { return saveMode_; }

private:
    void OnTrigger();

    GuiPinIn<std::wstring> fileName_;
    GuiPinIn<std::wstring> extension_;
    GuiPinOut<bool> trigger_;
    GuiPinIn<bool> saveMode_;
    bool lastTrigger_ = false;
    bool busy_ = false;
    // Cleared at destruction: the dialog may run the editor's events and
    // the panel close under it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qx
