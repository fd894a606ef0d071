#include "qx_vst/modules/control/ug_text_entry.h"

#include "qx_vst/engine/graph/engine_event.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Text Entry", [] { return static_cast<ug_base*>(new ug_text_entry()); });
} // namespace

const InternalPin ug_text_entry::kPins[PN_COUNT] = {
    {L"Channel", DR_IN, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE | IO_PRIVATE, L"MIDI Channel"},
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", IO_PRIVATE, L""},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", IO_PRIVATE, L""},
    {L"MIDI Controller ID", DR_IN, DT_ENUM, L"-1", L"", IO_AUDIO_RATE_INPUT | IO_PRIVATE, L""},
    {L"Ignore Program Change", DR_IN, DT_BOOL, L"0", L"", IO_PRIVATE, L""},
    {L"MIDI NRPN", DR_IN, DT_ENUM, L"0", L"range 0,16255", IO_PRIVATE, L""},
    {L"Text Out", DR_OUT, DT_TEXT, L"0", L"", IO_AUTO_CONFIGURE_PARAMETER, L""},
    {L"Show Title On Panel", DR_IN, DT_BOOL, L"1", L"", IO_MINIMISED,
     L"Leaves control's title blank on Control Panel"},
    {L"patchValue", DR_IN, DT_TEXT, L"0", L"", IO_PRIVATE | IO_PATCH_STORE, L""},
    {L"patchValue", DR_OUT, DT_TEXT, L"", L"", IO_PRIVATE | IO_UI_COMMUNICATION | IO_PATCH_STORE, L""},
    {L"Hint", DR_OUT, DT_TEXT, L"", L"", IO_UI_COMMUNICATION | IO_MINIMISED, L""},
};

ug_text_entry::ug_text_entry() { setIdle(); }

void ug_text_entry::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_ENUM, &scratchEnum);
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_OUT, DT_MIDI, &scratchMidi);
    AddPlug(DR_IN, DT_ENUM, &midiControllerId);
    AddPlug(DR_IN, DT_BOOL, &ignoreProgramChange);
    AddPlug(DR_IN, DT_ENUM, &midiNrpn);
    // Text is sent from this module's own bytes, so neither text plug needs a
    // wide-string variable.
    AddPlug(DR_OUT, DT_TEXT);
    AddPlug(DR_IN, DT_BOOL, &scratchBool);
    AddPlug(DR_IN, DT_TEXT);
    // The second "patchValue" and "Hint" belong to the panel: no DSP plugs.
}

void ug_text_entry::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Value(&scratchEnum),
                {},
                Value(&scratchMidi),
                Value(&midiControllerId),
                Value(&ignoreProgramChange),
                Value(&midiNrpn),
                {},
                Value(&scratchBool),
                {},
                {},
                {}});
}

void ug_text_entry::open()
{
    ug_base::open();
    text.clear();
    text.reserve(kReservedBytes);
    // Without a variable the engine's generic setter, which converts to a
    // wide string on the heap, leaves the value events to HandleEvent.
    if (UPlug* in = getPlug(PN_PATCH_VALUE_IN))
        in->FreeStorage();
    setIdle();
}

void ug_text_entry::HandleEvent(EngineEvent* e)
{
    if (e->type == UET_EVENT_SETPIN && e->parm1 == PN_PATCH_VALUE_IN)
    {
        const int32_t size = e->parm2;
        const uint8_t* bytes = e->payload();
        // Whole UTF-16 units only; a torn value keeps the last text.
        if (size >= 0 && (size & 1) == 0 && (size == 0 || bytes))
            text.assign(bytes, bytes + size);
    }
    ug_base::HandleEvent(e);
}

void ug_text_entry::OnPlugStateChange(int64_t, UPlug* plug, int32_t)
{
    if (plug->index != PN_PATCH_VALUE_IN)
        return;
    // Sent again even when unchanged: a receiver may act on every report.
    plugs[PN_TEXT_OUT]->TransmitData(clock, (int32_t)text.size(), text.data());
}

} // namespace qx
