#pragma once
// The GUI object of "QX Patch Automator": an invisible hub of GUI pins.
// Its host-bound inputs follow the container's current program, its name,
// the program names list, the MIDI input channel and the patch commands;
// the outputs mirror them for panel controls and carry their edits back.
// "I" and "D" step the program on release, "Copy Button" runs "Copy Patch"
// when it goes false, the file drop-down runs the command it selects.
// GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/panel/paint_object.h"

namespace qx {

class CPatchSelDecorator : public CPaintObject, public HasGuiPins
{
public:
    enum Pin : int
    {
        kPinProgramIn = 0,
        kPinProgramNameIn,
        kPinProgramOut,
        kPinProgramNameOut,
        kPinIncrement,
        kPinDecrement,
        kPinNamesListIn,
        kPinNamesListOut,
        kPinChannelOut,
        kPinChannelListOut,
        kPinChannelIn,
        kPinCopyButton,
        kPinFileDropdown,
        kPinCommandListIn,
        kPinCommandIn,
        kPinCommandListOut,
    };
    static constexpr int32_t kDefaultProgramCount = 128;
    static constexpr const wchar_t* kChannelItems = L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";

    explicit CPatchSelDecorator(int32_t programCount = kDefaultProgramCount);

    void setRect(const Rect& rect) override { CPaintObject::setRect(rect); }
    // It takes no room on the panel.
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;

    int32_t getProgramCount() const { return programCount_; }
    GuiPinIn<int32_t>& getProgramIn() { return programIn_; }
    GuiPinIn<std::wstring>& getProgramNameIn() { return programNameIn_; }
    GuiPinOut<int32_t>& getProgramOut() { return programOut_; }
    GuiPinOut<std::wstring>& getProgramNameOut() { return programNameOut_; }
    GuiPinIn<bool>& getIncrement() { return increment_; }
    GuiPinIn<bool>& getDecrement() { return decrement_; }
    GuiPinIn<std::wstring>& getNamesListIn() { return namesListIn_; }
    GuiPinOut<std::wstring>& getNamesListOut() { return namesListOut_; }
    GuiPinOut<int32_t>& getChannelOut() { return channelOut_; }
    GuiPinOut<std::wstring>& getChannelListOut() { return channelListOut_; }
    GuiPinOut<bool>& getCopyButton() { return copyButton_; }
    GuiPinOut<int32_t>& getFileDropdown() { return fileDropdown_; }
    GuiPinIn<int32_t>& getChannelIn() { return channelIn_; }
    GuiPinIn<std::wstring>& getCommandListIn() { return commandListIn_; }
    GuiPinIn<int32_t>& getCommandIn() { return commandIn_; }
    GuiPinOut<std::wstring>& getCommandListOut() { return commandListOut_; }

private:
    using Self = CPatchSelDecorator;
    IGuiPinUpdateDelegate* on(void (Self::*callback)())
    {
        return new GuiPinUpdateDelegate_A<Self>(this, callback);
    }

    void OnProgramIn() { programOut_.setValue(programIn_.getValue(), nullptr); }
    void OnProgramNameIn() { programNameOut_.setValue(programNameIn_.getValue(), nullptr); }
    void OnNamesListIn() { namesListOut_.setValue(namesListIn_.getValue(), nullptr); }
    void OnChannelIn() { channelOut_.setValue(channelIn_.getValue(), nullptr); }
    void OnCommandIn() { commandListOut_.setValue(commandListIn_.getValue(), nullptr); }
    void OnProgramOut();
    void OnProgramNameOut() { programNameIn_.setValue(programNameOut_.getValue()); }
    void OnChannelOut() { channelIn_.setValue(channelOut_.getValue()); }
    void OnIncrement();
    void OnDecrement();
    void OnCopyButton();
    void OnFileDropdown();
    void RunCommand(int32_t command);

    GuiPinIn<int32_t> programIn_;
    GuiPinIn<std::wstring> programNameIn_;
    GuiPinOut<int32_t> programOut_;
    GuiPinOut<std::wstring> programNameOut_;
    GuiPinIn<bool> increment_;
    GuiPinIn<bool> decrement_;
    GuiPinIn<std::wstring> namesListIn_;
    GuiPinOut<std::wstring> namesListOut_;
    GuiPinOut<int32_t> channelOut_;
    GuiPinOut<std::wstring> channelListOut_;
    GuiPinIn<int32_t> channelIn_;
    // An output, so that a button's input wired to it can write its state.
    GuiPinOut<bool> copyButton_;
    GuiPinOut<int32_t> fileDropdown_;
    GuiPinIn<std::wstring> commandListIn_;
    GuiPinIn<int32_t> commandIn_;
    GuiPinOut<std::wstring> commandListOut_;

    int32_t programCount_;
    uint8_t incrementState_ = 0;
    uint8_t decrementState_ = 0;
    uint8_t constructed_ = 0;
};

} // namespace qx
