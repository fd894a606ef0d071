/*
 * Watches a trigger signal and hands a command line to the shell interface once per rise.
 * OnPlugStateChange keeps a UTF-8 copy of the command and decides how the trigger is read:
 * CheckTrigger tests a settled value at once, while process_scan tests sample by sample. Both
 * share the high flag, so a rise seen by one is not counted again by the other. Rise counts the
 * edge and Record passes the bytes on; a rise that comes before the first command is held in
 * riseWaiting.
 */
#include "qx_vst/modules/synth/ug_system_command.h"

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/silent_block.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"OS Command", [] { return static_cast<ug_base*>(new ug_system_command()); });

// Signals are in units of 10 V. The gap between the two levels is hysteresis: after a rise, a
// trigger wandering between 0.2 and 0.3 neither falls nor fires again.
constexpr float kHigh = 1.0f / 3.0f;
constexpr float kLow = 1.0f / 6.0f;

bool isBlankLine(const std::string& s)
{
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}
} // namespace

const InternalPin ug_system_command::kPins[PN_COUNT] = {
    {L"Trigger in", DR_IN, DT_FSAMPLE, L"0", L"", IO_AUDIO_RATE_INPUT,
     L"Whenever this input exceeds 3.33 Volts, the DOS command is executed."},
    {L"Command", DR_IN, DT_TEXT, L"", L"", 0, L"The DOS command to execute."},
};

void ug_system_command::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &trigger);
    AddPlug(DR_IN, DT_TEXT, &command);
}

void ug_system_command::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&trigger), Value(&command)});
}

void ug_system_command::open()
{
    ug_base::open();
    if (!trigger)
        trigger = SilentBlock(*this);
    if (trigger)
        setSubProcess<&ug_system_command::process_scan>();
    else
        setSubProcess<&ug_system_command::process_nothing>();
    ResetStaticCount();
}

void ug_system_command::Rise()
{
    ++rises;
    // At start-up the trigger's value may arrive before the command line
    // does, in the same sample: that rise waits for the line.
    if (!commandReceived)
    {
        // A flag, not a count: several rises before the command arrives lead to one start, though
        // each is counted in rises.
        riseWaiting = true;
        return;
    }
    Record();
}

void ug_system_command::Record()
{
    if (commandUtf8.empty())
        return;
    IQxShellDsp* shell = master ? master->getShell() : nullptr;
    // Dropped when the GUI thread has not caught up: never a wait here.
    if (shell && shell->RecordCommandStart(commandUtf8.data(), (uint32_t)commandUtf8.size()))
        ++recorded;
}

void ug_system_command::CheckTrigger()
{
    const float v = plugs[PN_TRIGGER]->getValue();
    if (high && v < kLow)
        high = false;
    else if (!high && v > kHigh)
    {
        high = true;
        Rise();
    }
    // The scan goes on over the settled value until staticCount runs out and it sets the module
    // idle. As high is already up to date, the same value does not fire twice.
    if (trigger)
        setSubProcess<&ug_system_command::process_scan>();
    ResetStaticCount();
}

void ug_system_command::OnPlugStateChange(int64_t, UPlug* plug, int32_t state)
{
    if (sleeping)
        Resume();
    if (plug->index == PN_COMMAND)
    {
        // Converted here, on a change, so that a rise only copies bytes.
        commandUtf8 = WStringToUtf8(command);
        if (isBlankLine(commandUtf8))
            commandUtf8.clear();
        // Set for a blank line too, so a waiting rise is then used up by Record, which starts
        // nothing for an empty command.
        commandReceived = true;
        if (riseWaiting)
        {
            riseWaiting = false;
            Record();
        }
        return;
    }
    triggerState = state;
    if (state != ST_RUN)
        CheckTrigger();
    else if (trigger)
    {
        setSubProcess<&ug_system_command::process_scan>();
        ResetStaticCount();
    }
}

void ug_system_command::process_scan(int32_t o, int32_t n)
{
    const float* x = trigger;
    // Starting low, the samples 0.2, 0.4, 0.3, 0.1, 0.5 give two rises, at 0.4 and 0.5: 0.3 is
    // still above kLow, and only 0.1 arms the trigger again.
    for (int32_t i = o, end = o + n; i < end; ++i)
    {
        if (high)
        {
            if (x[i] < kLow)
                high = false;
        }
        else if (x[i] > kHigh)
        {
            high = true;
            Rise();
        }
    }
    if (triggerState == ST_RUN)
        return;
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

} // namespace qx
