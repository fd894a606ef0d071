#pragma once
// What the two halves of a hosted VST 2 plug-in module see of each other.
// The document object (GUI side) owns the plug-in and its parameter records;
// its unit generator (DSP side) runs the plug-in, turns MIDI controllers into
// parameter changes and answers the plug-in's time and MIDI requests. The
// document object hands its wrapper and itself to the unit generator when it
// makes it; the unit generator never owns either.
#include <cstdint>

#include "qx_vst/platform/vst2/vst2_abi.h"

namespace qx {

class VstEffectWrapper;

// One plug-in parameter as MIDI automation sees it.
class IVstAutomatedParameter
{
public:
    virtual ~IVstAutomatedParameter() = default;
    // -1 none; else kind << 24 | number (2 CC, 3 RPN, 4 NRPN).
    virtual int32_t getAutomationSource() const = 0;
    // The 14-bit value the controllers build (audio thread only).
    virtual int16_t getMidiValue() const = 0;
    virtual void setMidiValue(int16_t value) = 0;
    // Audio thread: sets the plug-in parameter to the 14-bit value / 16256
    // and marks the record for the GUI's next refresh ("refr").
    virtual void ApplyMidiValue() = 0;
};

// The document object as its unit generator sees it. The records live as
// long as the unit generator (they are rebuilt only while no DSP exists).
class IVstPluginDocument
{
public:
    virtual ~IVstPluginDocument() = default;
    virtual int32_t getAutomatedParameterCount() const = 0;
    virtual IVstAutomatedParameter* getAutomatedParameter(int32_t index) const = 0;
};

// The unit generator of "VST Plugin" as its document object sees it.
class IVstPluginDsp
{
public:
    virtual ~IVstPluginDsp() = default;
    // Once, right after the unit generator is made (before open).
    virtual void setHostedPlugin(VstEffectWrapper* effect, IVstPluginDocument* document) = 0;
    // The plug-in's own requests, on its processing thread.
    virtual void SendPluginMidi(vst2::VstEvents* events) = 0;
    virtual vst2::VstIntPtr setTime(void* timeRecord) = 0;
    virtual vst2::VstTimeInfo* getTimeInfo(int32_t flags) = 0;
};

} // namespace qx
