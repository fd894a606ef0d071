/*
 * Presents an eight-segment envelope whose sustain and end segments are chosen by two list pins;
 * the playing itself is done by the inherited envelope engine. Opening hands the engine its plug
 * indices, the rate and level plugs and the segment bounds. Later changes of the two list pins
 * recompute the bounds and, if the current segment now lies past the end, move playback to the new
 * end segment. Changes on the other pins go straight to ug_envelope.
 */
#include "qx_vst/modules/synth/ug_envelope_8_stage.h"

#include <algorithm>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"8 Stage Env", [] { return static_cast<ug_base*>(new ug_8_stage()); });

#define QX_RATE(i, d)                                                                                        \
    {                                                                                                        \
        L"Rate " #i, DR_IN, DT_FSAMPLE, d, L"", IO_AUDIO_RATE_INPUT,                                         \
            L"Segment rate ( 0 - fastest, 10 - slowest )"                                                    \
    }
#define QX_LEVEL(i, d)                                                                                       \
    {                                                                                                        \
        L"Level " #i, DR_IN, DT_FSAMPLE, d, L"", IO_AUDIO_RATE_INPUT, L"End level    (0 - 10V)"              \
    }
} // namespace

// Entry order must follow the Pin enum and the order of CreateFixedPlugs, since plugs are looked
// up by these indices.
const InternalPin ug_8_stage::kPins[PN_COUNT] = {
    {L"Gate", DR_IN, DT_FSAMPLE, L"1", L"", IO_AUDIO_RATE_INPUT,
     L"Triggers the Attack phase when greater then 0 V "},
    QX_RATE(0, L"2"),
    QX_LEVEL(0, L"10"),
    QX_RATE(1, L"5"),
    QX_LEVEL(1, L"6"),
    QX_RATE(2, L"6"),
    QX_LEVEL(2, L"8"),
    QX_RATE(3, L"3"),
    QX_LEVEL(3, L"2"),
    QX_RATE(4, L"6"),
    QX_LEVEL(4, L"0"),
    QX_RATE(5, L"6"),
    QX_LEVEL(5, L"0"),
    QX_RATE(6, L"6"),
    QX_LEVEL(6, L"0"),
    QX_RATE(7, L"6"),
    QX_LEVEL(7, L"0"),
    {L"Overall Level", DR_IN, DT_FSAMPLE, L"10", L"", IO_AUDIO_RATE_INPUT,
     L"Controls the overall output level.  Handy for adding Velocity sensitivity"},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Sus Seg", DR_IN, DT_ENUM, L"2", L"None=10,0=0,1,2,3,4,5,6,7", 0,
     L"Which segment to 'hold' at until key is released"},
    {L"End Seg", DR_IN, DT_ENUM, L"4", L"range 0,7", 0,
     L"Which segment to stop at, subsequent segments are ignored."},
};
#undef QX_RATE
#undef QX_LEVEL

void ug_8_stage::CreateFixedPlugs()
{
    // Indices 0 to 18: the gate, eight rate and level pairs, the overall level, then the one
    // output.
    for (int32_t i = 0; i <= PN_OUT; ++i)
        AddPlug(i == PN_OUT ? DR_OUT : DR_IN, DT_FSAMPLE);
    AddPlug(DR_IN, DT_ENUM, &susSeg);
    AddPlug(DR_IN, DT_ENUM, &endSeg);
}

void ug_8_stage::getPinList(std::vector<InterfaceObject*>& pins)
{
    std::vector<PinBinding> b(PN_COUNT);
    b[PN_SUS_SEG] = Value(&susSeg);
    b[PN_END_SEG] = Value(&endSeg);
    for (int32_t k = 0; k < PN_COUNT; ++k)
        pins.push_back(DescribePin(kPins[k], b[(size_t)k]));
}

void ug_8_stage::ApplySegmentChoice()
{
    // An end choice of 12 becomes 7 and -1 becomes 0, so at least one segment remains. A choice of
    // 4 gives a segmentCount of 5.
    lastSegment = (int16_t)std::clamp<int32_t>(endSeg, 0, kMaxSegments - 1);
    sustainSegment = susSeg >= 0 && susSeg < kMaxSegments ? susSeg : kNoSustain;
    segmentCount = (int16_t)(lastSegment + 1);
}

void ug_8_stage::open()
{
    outputPlug = PN_OUT;
    gatePlug = PN_GATE;
    overallPlug = PN_OVERALL_LEVEL;
    for (int32_t i = 0; i < kMaxSegments; ++i)
    {
        // Segment 3, for example, takes its rate from plug 7 and its level from plug 8.
        ratePlug[i] = plugs[2 * i + 1];
        levelPlug[i] = plugs[2 * i + 2];
    }
    ApplySegmentChoice();
    ug_envelope_base::open();
}

void ug_8_stage::OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state)
{
    if (plug->index != PN_SUS_SEG && plug->index != PN_END_SEG)
    {
        ug_envelope::OnPlugStateChange(timestamp, plug, state);
        return;
    }
    // Must be worked out before ApplySegmentChoice overwrites lastSegment, because it asks whether
    // the envelope was finished under the old end.
    const bool finished = step == 0.0f && currentSegment >= lastSegment;
    ApplySegmentChoice();
    if (currentSegment <= lastSegment)
        return;
    // Playing past the new end: the end segment takes over from the present
    // level; a finished envelope stays finished at the new end.
    currentSegment = lastSegment;
    // With segment 5 moving and the end cut from 7 to 3, segment 3 starts with a non-zero step, so
    // it counts as moving and not as finished.
    step = finished ? 0.0f : 1.0f;
    StartSegment();
}

} // namespace qx
