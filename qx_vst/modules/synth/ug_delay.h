#pragma once
// "Delay" and "Delay2": a modulated delay line with feedback. The line holds
// the longest delay ("Delay Time (secs)", at most 10 s); "Modulation" moves
// the actual delay between one sample and the whole line. The two ids differ
// only in the modulation range (-5..+5 V, 0..10 V). After the input stops
// streaming the line runs until a whole line of silence has come out, then
// the module sleeps.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_delay : public ug_base
{
public:
    enum Pin
    {
        PN_IN = 0,
        PN_MODULATION,
        PN_OUT,
        PN_TIME,
        PN_INTERPOLATE,
        PN_FEEDBACK,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_delay();
    ug_base* Create() override { return new ug_delay(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // Samples of line for a delay time; bad times are bounded (NaN and
    // below one sample: 1; above 10 s, +inf included: 10 s).
    static int32_t LineLength(float sampleRate, float seconds);

    int32_t lineLength() const { return length; }
    const float* lineData() const { return line.data(); }

    float delayTime = 0.25f;
    bool interpolate = false;

protected:
    void AppendPinsOf(std::vector<InterfaceObject*>& pins, const InternalPin (&table)[PN_COUNT]);

    float modOffset = 0.5f; // modulation value (1.0 = 10 V) that gives the whole line

private:
    template <bool Interp, bool ModRuns, bool FbRuns> void process(int32_t o, int32_t n);
    void process_drain(int32_t o, int32_t n);
    void Reallocate();
    void ChooseProcess();
    int32_t DrainCount();
    float InitialDelayTime() const;

    int32_t writeIndex = 0;
    int32_t length = 0;
    std::vector<float> line; // length + 1 slots; grows only on a longer setting
    bool lineSilent = false; // nothing written since the line was last cleared
    float* input = nullptr;
    float* output = nullptr;
    float* modulation = nullptr;
    float* feedback = nullptr;
    SubProcessFn saved = nullptr;
    float lastOut = 0.0f;
};

class ug_delay2 : public ug_delay
{
public:
    static const InternalPin kPins[PN_COUNT];

    ug_delay2();
    ug_base* Create() override { return new ug_delay2(); }
    void getPinList(std::vector<InterfaceObject*>& pins) override;
};

} // namespace qx
