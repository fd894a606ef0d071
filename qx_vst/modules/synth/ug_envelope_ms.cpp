#include "qx_vst/modules/synth/ug_envelope_ms.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Multistage Env", [] { return static_cast<ug_base*>(new ug_envelope_ms()); });

// Read in place of a missing or empty record: one end segment at 0.
const EnvelopeSegment kSilent[1] = {{0.0f, 10.0f, KIND_END}};
} // namespace

const InternalPin ug_envelope_ms::kPins[PN_COUNT] = {
    {L"Gate", DR_IN, DT_FSAMPLE, L"1", L"", IO_AUDIO_RATE_INPUT,
     L"Triggers the Attack phase when greater then 0 V "},
    {L"Overall Level", DR_IN, DT_FSAMPLE, L"10", L"", IO_AUDIO_RATE_INPUT,
     L"Controls the overall output level.  Handy for adding Velocity sensitivity"},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Ignore Program Change", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED,
     L"Prevents this control responding to patch changes from 'Patch Select' module"},
    // The drawn envelope, one text per program, in a private stored parameter.
    {L"patchValue", DR_OUT, DT_TEXT, kDefaultEnvelopeText, L"",
     IO_PRIVATE | IO_UI_COMMUNICATION | IO_PATCH_STORE | IO_FLAG_0x20000, L""},
};

ug_envelope_ms::~ug_envelope_ms()
{
    if (held)
        held->Release();
}

void ug_envelope_ms::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE);
    AddPlug(DR_IN, DT_FSAMPLE);
    AddPlug(DR_OUT, DT_FSAMPLE);
    AddPlug(DR_IN, DT_BOOL, &ignoreProgramChange);
}

void ug_envelope_ms::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {{}, {}, {}, Value(&ignoreProgramChange)});
}

void ug_envelope_ms::LoadSegments()
{
    EnvelopeSegmentRecord* next = source ? source->Acquire() : nullptr;
    if (held)
        held->Release(); // the list frees it later, on its own thread
    held = next;
    int32_t n = next ? std::min(next->size(), kMaxSegments) : 0;
    segments = n > 0 ? next->data() : kSilent;
    n = std::max(n, 1);
    // Without an end entry the last entry read ends the envelope.
    int32_t sustain = -1, end = n - 1;
    for (int32_t i = 0; i < n; ++i)
    {
        if (segments[i].kind == KIND_END)
        {
            end = i;
            break;
        }
        if (segments[i].kind == KIND_SUSTAIN)
            sustain = i;
    }
    lastSegment = (int16_t)end;
    sustainSegment = (int16_t)(sustain < 0 ? end : sustain);
    segmentCount = (int16_t)(end + 1);
}

void ug_envelope_ms::ReloadSegments()
{
    const bool finished = released && step == 0.0f && currentSegment >= lastSegment;
    LoadSegments();
    if (finished)
        currentSegment = (int16_t)(lastSegment + 1);
    else if (currentSegment > lastSegment)
    {
        // Playing beyond the new end: the end segment plays from here.
        currentSegment = lastSegment;
        step = 1.0f;
    }
    const int32_t cur = currentSegment;
    if (cur >= 0 && cur == sustainSegment && cur <= lastSegment && target != SegmentLevel(cur))
        step = 1.0f; // towards the edited level at the segment's rate
    if (cur < lastSegment || level != 0.0f)
        StartSegment();
}

void ug_envelope_ms::open()
{
    outputPlug = PN_OUT;
    gatePlug = PN_GATE;
    overallPlug = PN_OVERALL_LEVEL;
    if (!source)
        if (auto* prototype = dynamic_cast<ug_envelope_ms*>(cloneRoot); prototype && prototype != this)
            source = prototype->source;
    LoadSegments();
    ug_envelope_base::open();
    step = 0.0f;
    currentSegment = (int16_t)(lastSegment + 1); // idle
    StartSegment();
}

void ug_envelope_ms::OnUiNotify(int32_t code, int32_t value)
{
    if (code == kSegmentsChanged)
        ReloadSegments();
    else
        ug_base::OnUiNotify(code, value);
}

void ug_envelope_ms::OnPlugStateChange(int64_t, UPlug* plug, int32_t state)
{
    if (plug->index == gatePlug)
    {
        if (state == ST_RUN)
        {
            setGateScan();
            StartSegment();
            return;
        }
        setPlain();
        OnGate(plug->getValue());
    }
    StartSegment();
}

float ug_envelope_ms::SegmentLevel(int32_t i) const
{
    // The end segment heads for 0 as every envelope's release does: an end
    // drawn above 0, or a record without an end entry, would hold the note
    // after the gate falls.
    if (i >= lastSegment)
        return 0.0f;
    const float v = segments[i].level;
    return std::isfinite(v) ? v : 0.0f; // a NaN would stick
}

void ug_envelope_ms::StartSegment()
{
    if (plugs[gatePlug]->state == ST_RUN)
        setGateScan();
    else
        setPlain();
    const int32_t cur = currentSegment;
    const bool overallStreams = plugs[overallPlug]->state == ST_RUN;
    int32_t outState = ST_RUN;
    if (step != 0.0f && cur >= 0 && cur <= lastSegment)
    {
        target = SegmentLevel(cur);
        const float distance = target - level;
        const double perSample = (double)segments[cur].rate / (double)getSampleRate();
        // A rate <= 0, NaN or too fast for one sample: the segment lasts one sample.
        const double n = perSample > 0.0 ? std::fabs((double)distance) / perSample : 0.0;
        if (n >= 1.0)
        {
            samplesLeft = (int32_t)std::min(n, 2.0e9);
            step = (float)(distance >= 0.0f ? perSample : -perSample);
        }
        else
        {
            samplesLeft = 1;
            // Non-zero even for an equal level: a zero step means holding,
            // and a state report inside the segment would turn it into a hold.
            step = distance != 0.0f ? distance : std::numeric_limits<float>::min();
        }
        if (overallStreams)
            setSegment(&ug_envelope_ms::seg_ramp_overall_streaming);
        else
        {
            overallLevel = plugs[overallPlug]->getValue();
            scaledLevel = overallLevel * level;
            setSegment(&ug_envelope_ms::seg_ramp);
        }
        scaledStep = overallLevel * step;
    }
    else
    {
        step = 0.0f;
        if (overallStreams)
            setSegment(&ug_envelope_ms::seg_hold_overall_streaming);
        else
        {
            overallLevel = plugs[overallPlug]->getValue();
            setSegment(&ug_envelope_ms::seg_static);
            ResetStaticCount();
            outState = ST_STATIC;
        }
    }
    plugs[outputPlug]->TransmitState(clock, outState);
}

} // namespace qx
