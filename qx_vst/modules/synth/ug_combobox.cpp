/*
 * Forwards a list choice from the patch to the Choice output without any per-sample work. The
 * module goes idle as soon as it opens, and what it does afterwards happens inside
 * OnPlugStateChange.
 */
#include "qx_vst/modules/synth/ug_combobox.h"

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"List Entry", [] { return static_cast<ug_base*>(new ug_combobox()); });
} // namespace

const InternalPin ug_combobox::kPins[PN_COUNT] = {
    kMidiPins[0],
    kMidiPins[1],
    kMidiPins[2],
    kMidiPins[3],
    kMidiPins[4],
    kMidiPins[5],
    {L"Choice", DR_OUT, DT_ENUM, L"", L"", IO_AUTO_CONFIGURE_PARAMETER,
     L"Connect this to any input needing a list of values"},
    {L"Appearance", DR_IN, DT_ENUM, L"0",
     L"Combo Box=0, LED Stack, Labeled LED Stack, Selector, Button Stack, Rotary Switch, Rotary "
     L"(No Text), Up/Down Select",
     IO_MINIMISED, L"Sets the appearance of the control"},
    {L"Show Title On Panel", DR_IN, DT_BOOL, L"1", L"", IO_MINIMISED,
     L"Leaves control's title blank on Control Panel"},
    {L"patchValue", DR_IN, DT_ENUM, L"0", L"", IO_PRIVATE | IO_PATCH_STORE, L""},
    {L"patchValue", DR_OUT, DT_ENUM, L"", L"", IO_PRIVATE | IO_UI_COMMUNICATION | IO_PATCH_STORE, L""},
    {L"Hint", DR_OUT, DT_TEXT, L"", L"", IO_UI_COMMUNICATION | IO_MINIMISED, L""},
};

void ug_combobox::CreateFixedPlugs()
{
    // Plugs have to be added in the order of the Pin enum, MIDI plugs first, because later code
    // finds them by index, as in plugs[PN_CHOICE].
    AddMidiPlugs();
    AddPlug(DR_OUT, DT_ENUM, &choice);
    // The appearance and title settings do not affect the output, so they land in scratch fields.
    AddPlug(DR_IN, DT_ENUM, &scratchEnum);
    AddPlug(DR_IN, DT_BOOL, &scratchBool);
    AddPlug(DR_IN, DT_ENUM, &patchValue);
    // The second "patchValue" and "Hint" belong to the panel: no DSP plugs.
}

void ug_combobox::getPinList(std::vector<InterfaceObject*>& pins)
{
    // The two empty entries stand for the panel's pins, which have no variable here.
    AppendPanelValuePins(
        pins, kPins, {Value(&choice), Value(&scratchEnum), Value(&scratchBool), Value(&patchValue), {}, {}});
}

void ug_combobox::open()
{
    ug_base::open();
    setIdle();
}

void ug_combobox::OnPlugStateChange(int64_t, UPlug* plug, int32_t)
{
    if (plug->index != PN_PATCH_VALUE_IN)
        return;
    // Passed on as it came: the receiving input decides what a value
    // outside its list means.
    choice = patchValue;
    // The plug is bound to choice, so the new value must be stored before it is sent. There is no
    // test for an unchanged value, so a repeat is sent again.
    TransmitPinValue(clock, plugs[PN_CHOICE]);
}

} // namespace qx
