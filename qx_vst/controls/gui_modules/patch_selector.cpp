/*
 * Binds the pins of the patch hub to callbacks and turns button releases and drop-down choices
 * into pin writes. The current program is read from programIn_, while a step is written to
 * programOut_; an edit heard on programOut_ goes into programIn_, which may end up holding another
 * value. Copy button and drop-down share RunCommand and its pulse on commandIn_. The constructor
 * connects the pins first and sets constructed_ last, and the copy button does nothing until then.
 */
#include "qx_vst/controls/gui_modules/patch_selector.h"

#include "qx_vst/registry/module_registry.h"

namespace qx {

namespace {
CVisualOb* makePatchSelector(Module_Info*)
{
    return new CPatchSelDecorator(CPatchSelDecorator::kDefaultProgramCount);
}

// Its initializer runs during static initialization, so the factory is registered without a
// caller.
const bool installed = [] {
    ModuleRegistry::instance().getOrCreateModuleInfo(L"QX Patch Automator")->setGuiFactory(&makePatchSelector);
    return true;
}();
} // namespace

CPatchSelDecorator::CPatchSelDecorator(int32_t programCount) : programCount_(programCount)
{
    setFlag(VF_OWNED | VF_FILL, true);
    programIn_.Connect(this, kPinProgramIn, on(&Self::OnProgramIn));
    programNameIn_.Connect(this, kPinProgramNameIn, on(&Self::OnProgramNameIn));
    programOut_.Connect(this, kPinProgramOut, on(&Self::OnProgramOut));
    programNameOut_.Connect(this, kPinProgramNameOut, on(&Self::OnProgramNameOut));
    increment_.Connect(this, kPinIncrement, on(&Self::OnIncrement));
    decrement_.Connect(this, kPinDecrement, on(&Self::OnDecrement));
    namesListIn_.Connect(this, kPinNamesListIn, on(&Self::OnNamesListIn));
    namesListOut_.Connect(this, kPinNamesListOut, nullptr);
    channelOut_.Connect(this, kPinChannelOut, on(&Self::OnChannelOut));
    channelListOut_.Connect(this, kPinChannelListOut, nullptr);
    channelIn_.Connect(this, kPinChannelIn, on(&Self::OnChannelIn));
    copyButton_.Connect(this, kPinCopyButton, on(&Self::OnCopyButton));
    fileDropdown_.Connect(this, kPinFileDropdown, on(&Self::OnFileDropdown));
    commandListIn_.Connect(this, kPinCommandListIn, nullptr);
    commandIn_.Connect(this, kPinCommandIn, on(&Self::OnCommandIn));
    commandListOut_.Connect(this, kPinCommandListOut, nullptr);
    channelListOut_.setValue(kChannelItems, nullptr);
    constructed_ = 1;
}

Size CPatchSelDecorator::getPreferredSize(int32_t, int32_t)
{
    storedSize_ = {0, 0};
    return storedSize_;
}

void CPatchSelDecorator::OnProgramOut()
{
    // Copied before the write, because OnProgramIn copies programIn_ into programOut_ and could
    // replace the number asked for.
    const int32_t asked = programOut_.getValue();
    programIn_.setValue(asked);
    // The patch manager refuses a program the host does not offer; input 0
    // then holds the one it kept. The output is still telling its controls
    // of the refused one: they read the kept one instead.
    if (programIn_.getValue() != asked)
        programOut_.setValueSilently(programIn_.getValue());
}

void CPatchSelDecorator::OnIncrement()
{
    const uint8_t state = increment_.getValue() ? 1 : 0;
    // Only the change from 1 to 0 steps; a press, or a second false in a row, just updates the
    // remembered state.
    if (incrementState_ == 1 && state == 0)
    {
        const int32_t program = programIn_.getValue();
        // The last program is programCount_ - 1: with 128 programs, 126 steps to 127 and 127
        // stays, without wrapping round.
        if (program < programCount_ - 1)
            programOut_.setValue(program + 1, nullptr);
    }
    incrementState_ = state;
}

void CPatchSelDecorator::OnDecrement()
{
    const uint8_t state = decrement_.getValue() ? 1 : 0;
    if (decrementState_ == 1 && state == 0)
    {
        const int32_t program = programIn_.getValue();
        // Program 1 steps to 0, and 0 stays.
        if (program > 0)
            programOut_.setValue(program - 1, nullptr);
    }
    decrementState_ = state;
}

void CPatchSelDecorator::OnCopyButton()
{
    // "Copy Patch" opens the "Patch Copy" dialog through the container.
    if (!copyButton_.getValue() && constructed_)
        RunCommand(1);
}

void CPatchSelDecorator::OnFileDropdown() { RunCommand(fileDropdown_.getValue()); }

void CPatchSelDecorator::RunCommand(int32_t command)
{
    // A pulse: the bound parameter acts on the command, then idles.
    commandIn_.setValue(command);
    commandIn_.setValue(0);
}

} // namespace qx
