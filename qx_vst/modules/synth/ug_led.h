#pragma once
// "LED Indicator" and "Peak Meter": the DSP halves of two panel displays.
// They watch "Signal in" and publish a display value on "patchValue" (tied to
// the patch parameter the panel shows) at most once per tick, a tick being a
// sixth of a second: the LED lights when the input passed its threshold
// during the tick, the meter shows the tick's peak, rising at once and
// falling by at most 0.5 per tick. Audio thread.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_led : public ug_base
{
public:
    enum Pin : int32_t
    {
        PN_SIGNAL_IN = 0,
        PN_THRESHOLD = 1, // LED
        PN_RESPONSE = 1,  // meter
        PN_PATCH_VALUE = 5,
        PN_PATCH_VALUE_OUT2 = 6,
        PN_SHOW_TITLE = 7,
        PN_COUNT = 8
    };
    enum Mode : int16_t
    {
        kLed = 0,
        kMeter = 1,
    };
    static const InternalPin kPins[PN_COUNT];
    // Peaks beyond 100 V read as 100 V (1.0 = 10 V), so infinite or absurd
    // input leaves the shown value finite and back down within seconds.
    static constexpr float kMaxLevel = 10.0f;

    ug_led();
    ug_base* Create() override { return new ug_led(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // The meter's display value for a peak (in samples): 1 + dB / 40 with
    // dB of twice the peak, floored at -1, or twice the peak when linear.
    static float MeterValue(float peak, int32_t response);

    float shownValue() const { return shown; }
    float patchValueNow() const { return patchValue; }
    bool isArmed() const { return armed; }
    int32_t tickInterval() const { return interval; }

protected:
    void SelectMode();

    float shown = 0.0f;
    int16_t mode = kLed;
    int16_t response = 0;
    float* input = nullptr;
    float patchValue = 0.0f;
    bool inputStopped = false;
    bool armed = false;
    float level = 0.0f;
    int32_t interval = 1;
    float* threshold = nullptr;
    bool published = false; // the meter's first tick always publishes
    // Pins only the panel reads, per instance.
    int16_t scratchEnum = 0;
    bool scratchBool = false;
    MidiOutput scratchMidi;

private:
    void Scan();
    void Tick();
    void QueueTick(int64_t at);
    void Publish(int64_t at);
    void process_threshold_scan(int32_t o, int32_t n);
    void process_peak_scan(int32_t o, int32_t n);
    void OnLedTick();
    void OnMeterTick();
};

class ug_peak_meter : public ug_led
{
public:
    static const InternalPin kMeterPins[PN_COUNT];

    ug_peak_meter() { mode = kMeter; }
    ug_base* Create() override { return new ug_peak_meter(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
};

} // namespace qx
