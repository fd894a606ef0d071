#pragma once
// "OS Command": each rise of the trigger above 3.33 V (after it fell below
// 1.67 V) starts the command line once. The audio thread only records the
// start; the plug-in's GUI thread starts the process at its next timer tick
// (IQxShellDsp::RecordCommandStart), so the audio thread never makes a
// system call and the host's working directory is never touched.
#include <cstdint>

#include <string>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_system_command : public ug_base
{
public:
    enum Pin
    {
        PN_TRIGGER = 0,
        PN_COMMAND,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_system_command(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // Applies the thresholds to the trigger's value at the present position.
    void CheckTrigger();

    std::wstring command;
    bool isHigh() const { return high; }
    // Rises seen, and starts the shell took.
    int32_t rises = 0;
    int32_t recorded = 0;

private:
    void process_scan(int32_t o, int32_t n);
    void Rise();
    void Record();

    float* trigger = nullptr;
    bool high = false;
    int32_t triggerState = ST_STOP;
    std::string commandUtf8; // converted when the pin changes, not at a rise
    bool commandReceived = false;
    bool riseWaiting = false;
};

} // namespace qx
