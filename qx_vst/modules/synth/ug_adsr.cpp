/*
 * Describes an ADSR to the shared envelope code as three segments: attack (0), decay (1) and
 * release (2). The constructor sets the fixed levels and the resting state, and open binds the
 * rate and level plugs to the segments before handing over to the base.
 */
#include "qx_vst/modules/synth/ug_adsr.h"

#include "qx_vst/modules/pin_list.h"

#include "qx_vst/engine/graph/internal_modules.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"ADSR", [] { return static_cast<ug_base*>(new ug_adsr()); });
} // namespace

const InternalPin ug_adsr::kPins[PN_COUNT] = {
    {L"Gate", DR_IN, DT_FSAMPLE, L"1", L"", IO_AUDIO_RATE_INPUT, L"attack starts when greater than 0 V"},
    {L"Attack", DR_IN, DT_FSAMPLE, L"0", L"", IO_AUDIO_RATE_INPUT,
     L"Controls the rate of the attack, 0 V is quickest, 10 V slowest"},
    {L"Decay", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT, L"The Decay rate"},
    {L"Sustain", DR_IN, DT_FSAMPLE, L"7", L"", IO_AUDIO_RATE_INPUT, L"the hold level while the gate is high"},
    {L"Release", DR_IN, DT_FSAMPLE, L"4", L"", IO_AUDIO_RATE_INPUT, L"The Release rate"},
    {L"Overall Level", DR_IN, DT_FSAMPLE, L"10", L"", IO_AUDIO_RATE_INPUT,
     L"scales the whole output (velocity sensitivity)"},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
};

ug_adsr::ug_adsr()
{
    // A level of 1.0 is 10 V. Segment 1 gets no fixed level because it follows the Sustain plug
    // bound in open. Starting in segment 2 means a new envelope begins in its release.
    segmentLevel[0] = 1.0f;
    segmentLevel[2] = 0.0f;
    sustainSegment = 1;
    lastSegment = 2;
    currentSegment = 2;
    segmentCount = 3;
}

void ug_adsr::CreateFixedPlugs()
{
    for (int32_t i = 0; i < PN_COUNT; ++i)
        AddPlug(i == PN_OUT ? DR_OUT : DR_IN, DT_FSAMPLE);
}

void ug_adsr::getPinList(std::vector<InterfaceObject*>& pins) { AppendPins(pins, kPins); }

void ug_adsr::open()
{
    outputPlug = PN_OUT;
    gatePlug = PN_GATE;
    overallPlug = PN_OVERALL_LEVEL;
    // The index is the segment number, so this order must match the levels set in the constructor.
    ratePlug[0] = plugs[PN_ATTACK];
    ratePlug[1] = plugs[PN_DECAY];
    ratePlug[2] = plugs[PN_RELEASE];
    levelPlug[1] = plugs[PN_SUSTAIN];
    ug_envelope_base::open();
}

} // namespace qx
