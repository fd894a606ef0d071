/*
 * Follows a signal with a running average and publishes it through events the module schedules for
 * itself. The process routines update reading range by range, while Report sends it and books its
 * own next run. The pending flag keeps a second chain of reports from starting, and isStatic makes
 * the module wait for a further report after the input stops running before it may sleep. A later
 * state change resumes it and books a report if none is queued.
 */
#include "qx_vst/modules/control/ug_volt_meter.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Volt Meter", [] { return static_cast<ug_base*>(new ug_volt_meter()); });
} // namespace

const InternalPin ug_volt_meter::kPins[PN_COUNT] = {
    {L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L"Input signal"},
    {L"Mode", DR_IN, DT_ENUM, L"0", L"DC,AC RMS", IO_MINIMISED,
     L"Choose between DC Average Voltage, or AC RMS Voltage Readout"},
    {L"Update Rate", DR_IN, DT_ENUM, L"2", L"Regular=2, Fast=5", IO_MINIMISED,
     L"Chooses how often the display is updated"},
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", IO_PRIVATE, L""},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", IO_PRIVATE, L""},
    {L"patchValue", DR_OUT, DT_FLOAT, L"0", L"", IO_IGNORE_PATCH_CHANGE | IO_PRIVATE | IO_PATCH_STORE, L""},
    {L"patchValue", DR_OUT, DT_FLOAT, L"", L"",
     IO_IGNORE_PATCH_CHANGE | IO_PRIVATE | IO_UI_COMMUNICATION | IO_PATCH_STORE, L""},
};

ug_volt_meter::ug_volt_meter()
{
    // Voices meeting here are summed; polyphony stops here.
    flags |= UGF_VOICE_COMBINER | UGF_NO_POLYPHONY;
    setIdle();
}

void ug_volt_meter::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    AddPlug(DR_IN, DT_ENUM, &mode);
    AddPlug(DR_IN, DT_ENUM, &updateRate);
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_OUT, DT_MIDI, &scratchMidi);
    AddPlug(DR_OUT, DT_FLOAT, &patchValue);
    // The second "patchValue" is the panel's.
}

void ug_volt_meter::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(
        pins, kPins,
        {Buffer(&input), Value(&mode), Value(&updateRate), {}, Value(&scratchMidi), Value(&patchValue), {}});
}

int32_t ug_volt_meter::PeriodFor(float sampleRate, int32_t rate)
{
    // At 44100 Hz a rate of 0 or 2 gives 22050 samples and 5 gives 8820. A rate above the sample
    // rate divides down to 0 and is raised to 1.
    if (rate == 0)
        rate = 2;
    // A negative rate from a project would give a period <= 0: a report
    // rescheduled at its own time would loop for ever.
    const int64_t p = (int64_t)std::clamp(sampleRate, 0.0f, 1e9f) / rate;
    return (int32_t)std::clamp<int64_t>(p, 1, INT32_MAX);
}

void ug_volt_meter::Measure()
{
    if (mode == kAcRms)
        setSubProcess<&ug_volt_meter::process_rms>();
    else
        setSubProcess<&ug_volt_meter::process_dc>();
}

void ug_volt_meter::ScheduleReport(int64_t at)
{
    pending = true;
    AddEventRunFunction<&ug_volt_meter::Report>(at);
}

void ug_volt_meter::open()
{
    ug_base::open();
    Measure();
    // Differs from the initial reading of 0, so the first report is sent even on silence.
    lastSent = -1.0f;
    isStatic = false;
    ScheduleReport(0);
}

void ug_volt_meter::OnPlugStateChange(int64_t, UPlug* plug, int32_t state)
{
    if (sleeping && !(flags & UGF_SUSPENDED))
        Resume();
    if (plug->index == PN_MODE)
    {
        Measure();
        // Lifts ST_STOP past the return below, so that a mode change always leads to a report.
        state = std::max(state, (int32_t)ST_STATIC);
    }
    if (state == ST_STOP)
        return;
    Measure();
    // A report already queued keeps its time. A second one would go on rescheduling itself beside
    // the first.
    if (!pending)
        ScheduleReport(clock + PeriodFor(getSampleRate(), updateRate));
    isStatic = false;
}

void ug_volt_meter::Report()
{
    // NaN or infinite input is never shown: the reading starts again from 0.
    if (!std::isfinite(reading))
        reading = 0.0f;
    bool sent = false;
    // The comparison is exact: while the average still creeps towards its target, values go out
    // and the module stays awake.
    if (reading != lastSent)
    {
        lastSent = reading;
        patchValue = reading * 10.0f;
        TransmitPinValue(clock, plugs[PN_PATCH_VALUE]);
        sent = true;
    }
    if (isStatic && !sent)
    {
        pending = false;
        setIdle();
    }
    else
    {
        Measure();
        ScheduleReport(clock + PeriodFor(getSampleRate(), updateRate));
    }
    // Set after the sleep test, so one report has to find the input at rest and a later one the
    // reading unchanged before the module idles.
    if (plugs[PN_SIGNAL_IN]->state != ST_RUN)
        isStatic = true;
}

void ug_volt_meter::process_dc(int32_t o, int32_t n)
{
    if (!input)
        return;
    // An empty range would divide by zero below and leave NaN in the reading.
    if (n <= 0)
        return;
    const float* x = input + o;
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i)
        sum += x[i];
    const float m = sum / (float)n;
    // Moves a twentieth of the way to the range's mean, whatever its length: from 0 with a mean of
    // 1 the reading becomes 0.05.
    reading = (reading - m) * 0.95f + m;
}

void ug_volt_meter::process_rms(int32_t o, int32_t n)
{
    if (!input)
        return;
    // Ranges longer than the span are taken in pieces of at most the span:
    // (span - n) would turn negative and the running mean would diverge.
    const float* x = input + o;
    float r = reading;
    while (n > 0)
    {
        const int32_t k = std::min(n, kRmsSpan);
        float sum = 0.0f;
        for (int32_t i = 0; i < k; ++i)
            sum += x[i] * x[i];
        // The k new samples replace k thousandths of the old mean: from 0, 100 samples at 0.5 sum
        // to 25 and give 0.025. The factor is 1 / kRmsSpan and has to change with it.
        r = ((float)(kRmsSpan - k) * r + sum) * 0.001f;
        x += k;
        n -= k;
    }
    reading = r;
}

} // namespace qx
