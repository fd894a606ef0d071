#pragma once
// "VoltsToFloat" and "VoltsToFloat2": a level detector on "Volts In" (VU,
// PPM, peak and headroom in dB, three voltage readings, a clip detector)
// whose reading goes out on "Float Out" at the update rate, only when it
// changed; with a static input and a settled reading the module sleeps.
// Described by the catalogue's static records of those ids; the module binds
// their pins by id. The second type lets polyphony spread through it.
// Audio thread.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

class ug_volts_to_float : public ug_base
{
public:
    enum Pin : int32_t
    {
        PN_VOLTS_IN = 0,
        PN_RESPONSE,
        PN_UPDATE_RATE,
        PN_FLOAT_OUT,
        PN_COUNT
    };
    enum Response : int16_t
    {
        kVu = 0,
        kPpm,
        kPeak,
        kHeadRoom,
        kDcFast,
        kDcAverage,
        kRms,
        kClipDetect,
    };
    static const InternalPin kPins[PN_COUNT];
    // Levels at or beyond this (NaN included) are taken for a fault and reset.
    static constexpr float kMaxLevel = 1e6f;

    ug_volts_to_float();
    ug_base* Create() override { return new ug_volts_to_float(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    PinBinding assignPlugVariable(int32_t pinId);
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // Report period in samples for an update rate: at least one sample.
    static int32_t PeriodFor(float sampleRate, int32_t rate);
    // Float Out for a detector value b.
    static float OutputFor(int32_t response, float b);

    float floatOut = 0.0f;
    float lastSent = 0.0f;
    float level = 0.0f;
    float meanSquare = 0.0f;
    int16_t response = kPeak;
    int16_t updateRate = 10;
    bool reportPending() const { return pending; }
    int32_t reportPeriod() const { return period; }

protected:
    void SetUpResponse();
    void Measure();
    void Report();
    void ScheduleReport(int64_t at);
    void process_rms(int32_t o, int32_t n);
    void process_peak(int32_t o, int32_t n);
    void process_average(int32_t o, int32_t n);
    void process_clip(int32_t o, int32_t n);

    float* input = nullptr;
    bool isStatic = false;
    bool pending = false;
    int32_t period = 1;
    float attack = 0.0f;
    float release = 0.0f;
    float rmsCoefficient = 0.0f;
};

class ug_volts_to_float2 : public ug_volts_to_float
{
public:
    ug_volts_to_float2();
    ug_base* Create() override { return new ug_volts_to_float2(); }
};

} // namespace qx
