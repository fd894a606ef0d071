#pragma once
// "List Entry": the DSP side of a panel list control. The choice lives in a
// patch parameter that arrives on "patchValue"; the module copies it to
// "Choice" at the sample it arrives and otherwise sleeps. Audio thread.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/modules/control/ug_panel_value.h"

namespace qx {

class ug_combobox : public ug_panel_value
{
public:
    enum Pin : int32_t
    {
        PN_CHANNEL = 0,
        PN_MIDI_IN,
        PN_MIDI_OUT,
        PN_CONTROLLER_ID,
        PN_IGNORE_PROGRAM_CHANGE,
        PN_NRPN,
        PN_CHOICE,
        PN_APPEARANCE,
        PN_SHOW_TITLE,
        PN_PATCH_VALUE_IN,
        PN_PATCH_VALUE_OUT,
        PN_HINT,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_combobox(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    int16_t patchValue = 0;
    int16_t choice = 0;
};

} // namespace qx
